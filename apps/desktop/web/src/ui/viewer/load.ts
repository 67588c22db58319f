// What the viewer reads of a file and what it makes of the bytes: text,
// both ends of a CSV file, an object URL (images, HTML), PDF bytes, or why
// it shows none of these.
import {
  errorText,
  type FileReadResult,
  type PageApi,
  type PieceSink,
  type PiecesReadResult,
  type SftpEntry,
} from "../../api";
import type { PiecesUrl } from "./blobMaker";
import { fileKind, headTailReadCap, imageMediaType, mediaReadCap, textReadCap, zeroProbeBytes } from "./fileKind";
import { withPreviewPolicy } from "./previewPolicy";

/** What an opener hands to the viewer; `sessionId` null for a local file. */
export interface ViewerTarget {
  entry: SftpEntry;
  sessionId: number | null;
  /** Both ends of a CSV file instead of its head. */
  tail?: boolean;
}

export type LoadState =
  | { phase: "loading" }
  | { phase: "error"; error: string }
  | { phase: "tooLarge" }
  | { phase: "binary" }
  | { phase: "text"; text: string; truncated: boolean }
  | { phase: "headTail"; head: string; tail: string }
  | { phase: "blob"; url: string }
  | { phase: "pdf"; data: Uint8Array };

/** The reads of one file, remote or local. */
export interface FileReads {
  /** The current size; null when unknown. */
  size(): Promise<number | null>;
  head(maxBytes: number): Promise<FileReadResult>;
  /** The head's bytes to `pieces` as they arrive. */
  headPieces(maxBytes: number, pieces: PieceSink): Promise<PiecesReadResult>;
  tail(maxBytes: number): Promise<FileReadResult>;
}

export function fileReads(api: Pick<PageApi, "sftp" | "local">, target: ViewerTarget): FileReads {
  const { path, size } = target.entry;
  const id = target.sessionId;
  if (id === null) {
    return {
      size: () => Promise.resolve(size),
      head: (max) => api.local.readFile(path, max),
      headPieces: (max, pieces) => api.local.readFile(path, max, pieces),
      tail: (max) => api.local.readTail(path, max),
    };
  }
  return {
    size: async () => (await api.sftp.stat(id, path)).size,
    head: (max) => api.sftp.readFile(id, path, max),
    headPieces: (max, pieces) => api.sftp.readFile(id, path, max, pieces),
    tail: (max) => api.sftp.readTail(id, path, max),
  };
}

const decoder = new TextDecoder("utf-8");

/** UTF-8 text; each invalid sequence becomes U+FFFD. */
export function decodeText(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}

/** Whether a zero byte lies among the first bytes. */
export function looksBinary(bytes: Uint8Array): boolean {
  return bytes.subarray(0, zeroProbeBytes).includes(0);
}

export interface LoadHooks {
  /** The size once known, for the header. */
  onSize(size: number | null): void;
  /** An object URL for a text; the viewer revokes it when it closes. */
  makeUrl(text: string, type: string): Promise<string>;
  /** An object URL built from pieces as they arrive, revoked alike. */
  piecesUrl(type: string): PiecesUrl;
}

export async function loadFile(target: ViewerTarget, reads: FileReads, hooks: LoadHooks): Promise<LoadState> {
  try {
    return await load(target, reads, hooks);
  } catch (e) {
    return { phase: "error", error: errorText(e) };
  }
}

async function load(target: ViewerTarget, reads: FileReads, hooks: LoadHooks): Promise<LoadState> {
  const kind = fileKind(target.entry.name);
  const size = await reads.size();
  hooks.onSize(size);
  if (target.tail === true && kind === "csv") {
    const [head, tail] = await Promise.all([reads.head(headTailReadCap), reads.tail(headTailReadCap)]);
    return { phase: "headTail", head: decodeText(head.data), tail: decodeText(tail.data) };
  }
  const media = kind === "image" || kind === "pdf";
  if (media && size !== null && size > mediaReadCap) return { phase: "tooLarge" };
  if (kind === "image") return { phase: "blob", url: await imageUrl(target, reads, hooks) };
  const read = await reads.head(media ? mediaReadCap : textReadCap);
  const bytes = read.data;
  if (kind === "html") {
    const page = withPreviewPolicy(decodeText(bytes));
    return { phase: "blob", url: await hooks.makeUrl(page, "text/html;charset=utf-8") };
  }
  if (kind === "pdf") return { phase: "pdf", data: bytes };
  if (looksBinary(bytes)) return { phase: "binary" };
  return { phase: "text", text: decodeText(bytes), truncated: read.truncated };
}

/** An image's bytes made its URL as they arrive, so little is left to do after the last. */
async function imageUrl(target: ViewerTarget, reads: FileReads, hooks: LoadHooks): Promise<string> {
  const url = hooks.piecesUrl(imageMediaType(target.entry.name));
  const sink: PieceSink = Object.assign((piece: Uint8Array<ArrayBuffer>) => url.add(piece), {
    fromAddress: (address: string, signal: AbortSignal) => url.fromAddress(address, signal),
  });
  try {
    await reads.headPieces(mediaReadCap, sink);
  } catch (e) {
    url.drop();
    throw e;
  }
  return url.finish();
}
