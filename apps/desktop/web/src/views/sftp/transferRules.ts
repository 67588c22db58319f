// Copies between the two panes of an SFTP tab and the tab's progress: which
// command a pair of panes takes, the names that already exist at the
// destination, what the conflict dialog says, and what the tab keeps of the
// session's progress events.
import type { Listing, PageApi, SftpEntry } from "../../api";
import { rowList, type RowList } from "../../ui/listingRows";
import type { SftpPaneState } from "../../store/types";
import { formatSize, joinPath } from "../../ui/fileText";
import { refusedServerName } from "../../ui/serverNames";
import { failureOf, type TransferProgress } from "../../ui/transferProgress";

/** What a copy needs of a pane: its mode and, for a remote one, its session. */
export interface CopyEnd {
  mode: SftpPaneState["mode"];
  sessionId: number | null;
}

export type CopyCommand =
  | { kind: "localCopy"; from: string; to: string }
  | { kind: "upload"; sessionId: number; localPath: string; remotePath: string; isDir: boolean }
  | {
      kind: "relay";
      srcSessionId: number;
      remotePath: string;
      dstSessionId: number;
      dstPath: string;
      isDir: boolean;
    }
  | { kind: "download"; sessionId: number; remotePath: string; localPath: string; isDir: boolean };

/** Starts a copy: a local one answers when done, a transfer once it runs. */
export function sendCopy(api: Pick<PageApi, "local" | "sftp">, c: CopyCommand): Promise<null> {
  switch (c.kind) {
    case "localCopy":
      return api.local.copy(c.from, c.to);
    case "upload":
      return api.sftp.upload(c.sessionId, c.localPath, c.remotePath, c.isDir);
    case "relay":
      return api.sftp.relayCopy(c.srcSessionId, c.remotePath, c.dstSessionId, c.dstPath, c.isDir);
    case "download":
      return api.sftp.download(c.sessionId, c.remotePath, c.localPath, c.isDir);
  }
}

/** Copying goes between any two panes that are not pickers. */
export function copyAllowed(a: CopyEnd, b: CopyEnd): boolean {
  return a.mode !== "picker" && b.mode !== "picker";
}

/**
 * The command that copies one entry of the source pane into a directory of
 * the destination pane, or the text that refuses it. A name a server listed
 * is joined to the destination only when it is a plain name.
 */
export function copyCommand(src: CopyEnd, dst: CopyEnd, entry: SftpEntry, dir: string): CopyCommand | string | null {
  if (src.mode === "remote") {
    const refused = refusedServerName(entry.name);
    if (refused !== null) return refused;
  }
  const target = joinPath(dir, entry.name);
  const { path, isDir } = entry;
  if (src.mode === "local" && dst.mode === "local") return { kind: "localCopy", from: path, to: target };
  if (src.mode === "local" && dst.mode === "remote" && dst.sessionId !== null)
    return { kind: "upload", sessionId: dst.sessionId, localPath: path, remotePath: target, isDir };
  if (src.mode === "remote" && src.sessionId !== null) {
    if (dst.mode === "remote" && dst.sessionId !== null)
      return {
        kind: "relay",
        srcSessionId: src.sessionId,
        remotePath: path,
        dstSessionId: dst.sessionId,
        dstPath: target,
        isDir,
      };
    if (dst.mode === "local")
      return { kind: "download", sessionId: src.sessionId, remotePath: path, localPath: target, isDir };
  }
  return null;
}

/** The entries whose name is in the destination's listing, compared exactly. */
export function conflictsOf(entries: RowList, listing: Listing): SftpEntry[] {
  const names = new Set<string>();
  for (let i = 0; i < listing.count; i++) names.add(listing.name(i));
  const conflicts: SftpEntry[] = [];
  for (let k = 0; k < entries.count; k++) if (names.has(entries.row(k).name)) conflicts.push(entries.row(k));
  return conflicts;
}

export type ConflictChoice = "overwrite" | "skip";

/** The entries left to copy: every one but those marked "skip". */
export function afterChoices(entries: RowList, choices: ReadonlyMap<string, ConflictChoice>): RowList {
  const kept: SftpEntry[] = [];
  for (let k = 0; k < entries.count; k++) if (choices.get(entries.row(k).name) !== "skip") kept.push(entries.row(k));
  return rowList(kept);
}

/** The label that follows the pointer while rows are dragged: a count reads no row of a large selection. */
export function dragLabel(entries: RowList): string {
  return entries.count === 1 ? entries.row(0).name : `${entries.count} items`;
}

/** What the tab keeps of its progress events: the latest event, and every failure in arrival order. */
export interface TransferState {
  progress: TransferProgress | null;
  failures: string[];
}

export const noTransfers: TransferState = { progress: null, failures: [] };

export function withEvent(state: TransferState, progress: TransferProgress): TransferState {
  const failure = failureOf(progress);
  return { progress, failures: failure === null ? state.failures : [...state.failures, failure] };
}

export function dismissed(state: TransferState): TransferState {
  return { ...state, failures: [] };
}

/** The percentage shown, rounded half up and at most 100; null while the total is unknown. */
export function percentOf(progress: TransferProgress): number | null {
  if (progress.total <= 0) return null;
  return Math.min(100, Math.round((progress.transferred * 100) / progress.total));
}

/** The line while a transfer runs, and how full its bar is (full while the percentage is unknown). */
export function progressLine(progress: TransferProgress | null): { text: string; fill: number } | null {
  if (!progress || progress.done) return null;
  const percent = percentOf(progress);
  let text = `${progress.direction} ${formatSize(progress.transferred)}`;
  if (progress.total > 0) text += ` / ${formatSize(progress.total)}`;
  if (percent !== null) text += ` (${percent}%)`;
  return { text, fill: percent ?? 100 };
}
