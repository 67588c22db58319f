// A folder's listing as the page takes and keeps it: the pieces of its
// binary form (the back end's files/listing_pieces.h), each read once as it
// comes and kept as it came, a few typed arrays each, never an object per
// name. The views read a row by its index (an entry object made for the rows
// drawn, clicked or selected) and pass over the columns for a whole listing.
// Names and paths are the back end's bytes: a name that is not UTF-8 keeps
// each byte of an ill-formed sequence as the lone surrogate U+DC80 to U+DCFF
// that the JSON form gives it, so the page sends back exactly what it got.
import type { PieceSink } from "./bridge";
import type { SftpEntry } from "./bridgeTypes";
import type { Invoke } from "./invoke";

const headBytes = 16;
const version = 1;
const IS_DIR = 1;
const IS_SYMLINK = 2;
const HAS_SIZE = 4;
const HAS_MODIFIED = 8;
const NOT_UTF8 = 16;
const knownFlags = IS_DIR | IS_SYMLINK | HAS_SIZE | HAS_MODIFIED | NOT_UTF8;
const noPermissions = 0xffff;
const mostEntries = 16384;
const DOT = 0x2e;

const utf8 = new TextDecoder();

/** The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0. */
function sequenceAt(b: Uint8Array, at: number): number {
  const c = b[at];
  if (c < 0x80) return 1;
  const cont = (i: number) => at + i < b.length && (b[at + i] & 0xc0) === 0x80;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    const d = b[at + 1];
    const lo = c === 0xe0 ? 0xa0 : 0x80;
    const hi = c === 0xed ? 0x9f : 0xbf;
    return at + 1 < b.length && d >= lo && d <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    const d = b[at + 1];
    const lo = c === 0xf0 ? 0x90 : 0x80;
    const hi = c === 0xf4 ? 0x8f : 0xbf;
    return at + 1 < b.length && d >= lo && d <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

/** Bytes as text, each byte of an ill-formed sequence as its lone surrogate. */
export function exactText(bytes: Uint8Array): string {
  let out = "";
  let run = 0;
  for (let at = 0; at < bytes.length;) {
    const n = sequenceAt(bytes, at);
    if (n > 0) {
      at += n;
      continue;
    }
    out += utf8.decode(bytes.subarray(run, at)) + String.fromCharCode(0xdc00 + bytes[at]);
    run = ++at;
  }
  return out + utf8.decode(bytes.subarray(run));
}

const encoder = new TextEncoder();

/** The bytes `exactText` reads as `text`. */
export function exactBytes(text: string): Uint8Array {
  if (!/[\udc80-\udcff]/.test(text)) return encoder.encode(text);
  const parts: number[] = [];
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    if (ch.length === 1 && c >= 0xdc80 && c <= 0xdcff) parts.push(c - 0xdc00);
    else parts.push(...encoder.encode(ch));
  }
  return Uint8Array.from(parts);
}

function allAscii(bytes: Uint8Array): boolean {
  for (let i = 0; i < bytes.length; i++) if (bytes[i] >= 0x80) return false;
  return true;
}

function malformed(what: string): Error {
  return new Error(`malformed listing piece: ${what}`);
}

/** One piece of a listing, its columns over a buffer of its own. */
export class ListingPiece {
  readonly count: number;
  private readonly sizeWords: Uint32Array;
  private readonly modifiedAt: Uint32Array;
  private readonly nameEnd: Uint32Array;
  private readonly permission: Uint16Array;
  private readonly flags: Uint8Array;
  private readonly names: Uint8Array;
  private readonly texts: string[];
  /** Whether every name is ASCII, so that its characters are its bytes. */
  private readonly ascii: boolean;
  /** The names' text, decoded at the first pass over them. */
  private text: string | null = null;
  private lowered: string | null = null;

  /** Reads a piece from the bytes of a buffer that holds it alone (`readPiece` checks it first). */
  constructor(readonly buffer: ArrayBuffer) {
    const head = new DataView(buffer);
    const n = head.getUint32(0, true);
    const nameBytes = head.getUint32(4, true);
    this.count = n;
    let at = headBytes;
    this.sizeWords = new Uint32Array(buffer, at, 2 * n);
    this.modifiedAt = new Uint32Array(buffer, (at += 8 * n), n);
    this.nameEnd = new Uint32Array(buffer, (at += 4 * n), n);
    this.permission = new Uint16Array(buffer, (at += 4 * n), n);
    this.flags = new Uint8Array(buffer, (at += 2 * n), n);
    this.names = new Uint8Array(buffer, (at += n), nameBytes);
    this.texts = [];
    const bytes = new Uint8Array(buffer);
    for (let t = at + nameBytes; t < bytes.length; t += 1 + bytes[t])
      this.texts.push(utf8.decode(bytes.subarray(t + 1, t + 1 + bytes[t])));
    this.ascii = allAscii(this.names);
  }

  private start(i: number): number {
    return i === 0 ? 0 : this.nameEnd[i - 1];
  }

  name(i: number): string {
    if (this.ascii) return this.allNames().slice(this.start(i), this.nameEnd[i]);
    const bytes = this.names.subarray(this.start(i), this.nameEnd[i]);
    return this.flags[i] & NOT_UTF8 ? exactText(bytes) : utf8.decode(bytes);
  }

  private allNames(): string {
    return (this.text ??= utf8.decode(this.names));
  }

  /** Marks in `out` from `at` on the rows whose lower-case name holds `needle` (not empty, lower case). */
  markMatching(needle: string, out: Uint8Array, at: number): void {
    if (!this.ascii) {
      for (let k = 0; k < this.count; k++) if (this.name(k).toLowerCase().includes(needle)) out[at + k] = 1;
      return;
    }
    // Every place the needle occurs, each found in its row; a place across two names is none.
    const lower = (this.lowered ??= this.allNames().toLowerCase());
    const ends = this.nameEnd;
    for (let pos = lower.indexOf(needle); pos >= 0;) {
      let [lo, hi] = [0, this.count - 1];
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (ends[mid] <= pos) lo = mid + 1;
        else hi = mid;
      }
      if (pos + needle.length <= ends[lo]) {
        out[at + lo] = 1;
        pos = lower.indexOf(needle, ends[lo]);
      } else pos = lower.indexOf(needle, pos + 1);
    }
  }

  /** Marks in `out` from `at` on the rows whose name begins with a dot. */
  markDotted(out: Uint8Array, at: number): void {
    for (let k = 0; k < this.count; k++) if (this.dotted(k)) out[at + k] = 1;
  }

  /** Whether the name is exactly `bytes`, compared without decoding it. */
  nameIs(i: number, bytes: Uint8Array): boolean {
    const start = this.start(i);
    if (this.nameEnd[i] - start !== bytes.length) return false;
    for (let k = 0; k < bytes.length; k++) if (this.names[start + k] !== bytes[k]) return false;
    return true;
  }

  dotted(i: number): boolean {
    return this.names[this.start(i)] === DOT && this.nameEnd[i] > this.start(i);
  }
  isDir(i: number): boolean {
    return (this.flags[i] & IS_DIR) !== 0;
  }
  isSymlink(i: number): boolean {
    return (this.flags[i] & IS_SYMLINK) !== 0;
  }
  size(i: number): number | null {
    return this.flags[i] & HAS_SIZE ? this.sizeWords[2 * i + 1] * 2 ** 32 + this.sizeWords[2 * i] : null;
  }
  modified(i: number): number | null {
    return this.flags[i] & HAS_MODIFIED ? this.modifiedAt[i] : null;
  }
  permissions(i: number): string | null {
    const p = this.permission[i];
    return p === noPermissions ? null : this.texts[p];
  }
}

/** Reads one piece, checked as the back end's reader checks it: a piece that does not hold together throws. */
export function readPiece(piece: Uint8Array): ListingPiece {
  if (piece.length < headBytes) throw malformed("cut short");
  // A buffer of its own: the columns' views need it aligned, and the frame it came in goes.
  const own =
    piece.byteOffset === 0 && piece.byteLength === piece.buffer.byteLength && piece.buffer instanceof ArrayBuffer
      ? piece.buffer
      : piece.slice().buffer;
  const head = new DataView(own);
  const n = head.getUint32(0, true);
  const nameBytes = head.getUint32(4, true);
  const textBytes = head.getUint32(8, true);
  const textCount = head.getUint16(12, true);
  if (head.getUint8(14) !== version || head.getUint8(15) !== 0) throw malformed("unknown version");
  if (n === 0 || n > mostEntries) throw malformed("bad count of entries");
  const namesAt = headBytes + 19 * n;
  const end = namesAt + nameBytes + textBytes;
  if (own.byteLength < end) throw malformed("cut short");
  if (own.byteLength > end) throw malformed("longer than its head says");
  const bytes = new Uint8Array(own);
  let texts = 0;
  for (let t = namesAt + nameBytes; t < end; t += 1 + bytes[t], texts++)
    if (t + 1 + bytes[t] > end) throw malformed("bad permission texts");
  if (texts !== textCount) throw malformed("bad permission texts");
  const ends = new Uint32Array(own, headBytes + 12 * n, n);
  const permission = new Uint16Array(own, headBytes + 16 * n, n);
  const flags = new Uint8Array(own, headBytes + 18 * n, n);
  let before = 0;
  for (let i = 0; i < n; i++) {
    if (ends[i] < before || ends[i] > nameBytes) throw malformed("names out of bounds");
    if (flags[i] & ~knownFlags) throw malformed("unknown flags");
    if (permission[i] !== noPermissions && permission[i] >= textCount) throw malformed("permission index out of range");
    before = ends[i];
  }
  if (before !== nameBytes) throw malformed("names out of bounds");
  return new ListingPiece(own);
}

/** Row caches are dropped past this many entries: a listing's rows read are a few screens at a time. */
const cachedRows = 4096;

/** A whole listing: its pieces in the order they came; row `i` is counted across them. */
export class Listing {
  readonly count: number;
  /** Where each piece's rows begin. */
  private readonly starts: number[];
  private readonly made = new Map<number, SftpEntry>();
  private dots: Uint8Array | null = null;

  /** Each entry's path is `prefix` followed by its name. */
  constructor(
    readonly pieces: readonly ListingPiece[],
    readonly prefix: string,
  ) {
    this.starts = [];
    let count = 0;
    for (const p of pieces) {
      this.starts.push(count);
      count += p.count;
    }
    this.count = count;
  }

  /** The piece holding row `i`, and the row's place in it. */
  private at(i: number): [ListingPiece, number] {
    const { starts } = this;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return [this.pieces[lo], i - starts[lo]];
  }

  row(i: number): SftpEntry {
    let e = this.made.get(i);
    if (e) return e;
    const [p, k] = this.at(i);
    const name = p.name(k);
    e = {
      name,
      path: this.prefix + name,
      isDir: p.isDir(k),
      isSymlink: p.isSymlink(k),
      size: p.size(k),
      modified: p.modified(k),
      permissions: p.permissions(k),
    };
    if (this.made.size >= cachedRows) this.made.clear();
    this.made.set(i, e);
    return e;
  }

  name(i: number): string {
    const [p, k] = this.at(i);
    return p.name(k);
  }
  path(i: number): string {
    return this.prefix + this.name(i);
  }
  isDir(i: number): boolean {
    const [p, k] = this.at(i);
    return p.isDir(k);
  }
  dotted(i: number): boolean {
    const [p, k] = this.at(i);
    return p.dotted(k);
  }
  /** A mark for each row whose lower-case name holds `needle` (not empty, lower case). */
  matching(needle: string): Uint8Array {
    const out = new Uint8Array(this.count);
    this.pieces.forEach((p, n) => p.markMatching(needle, out, this.starts[n]));
    return out;
  }

  /** A mark for each row whose name begins with a dot, worked out at the first need. */
  dottedRows(): Uint8Array {
    if (!this.dots) {
      const out = new Uint8Array(this.count);
      this.pieces.forEach((p, n) => p.markDotted(out, this.starts[n]));
      this.dots = out;
    }
    return this.dots;
  }

  /** The row whose path is `path`, or -1; no name decoded on the way. */
  indexOf(path: string): number {
    if (!path.startsWith(this.prefix)) return -1;
    const name = exactBytes(path.slice(this.prefix.length));
    for (let p = 0; p < this.pieces.length; p++) {
      const piece = this.pieces[p];
      for (let k = 0; k < piece.count; k++) if (piece.nameIs(k, name)) return this.starts[p] + k;
    }
    return -1;
  }
}

export const emptyListing = new Listing([], "");

/** Told each piece of a listing as it comes, with the count of entries so far. */
export type PieceTaker = (piece: ListingPiece, countSoFar: number) => void;

/** What the back end answers once a listing's pieces have come: their count and the prefix of their paths. */
interface ListingEnd {
  count: number;
  prefix: string;
}

/**
 * A listing's call: its pieces are read as they come (`onPiece` told of
 * each) and the answer makes them a listing. A piece that does not hold
 * together fails the call with what is wrong.
 */
export function listing(
  invoke: Invoke,
  cmd: string,
  args: Record<string, unknown>,
  onPiece: PieceTaker | null,
): Promise<Listing> {
  const pieces: ListingPiece[] = [];
  let count = 0;
  const sink: PieceSink = (bytes) => {
    const piece = readPiece(bytes);
    pieces.push(piece);
    count += piece.count;
    onPiece?.(piece, count);
  };
  return invoke<ListingEnd>(cmd, args, sink).then((end) => {
    if (end === null || typeof end !== "object" || typeof end.prefix !== "string" || end.count !== count)
      throw new Error("the listing's pieces are not what its answer says");
    return new Listing(pieces, end.prefix);
  });
}
