// Listing entries and listings in the pieces the back end writes, for tests.
import type { SftpEntry } from "./bridgeTypes";
import { exactBytes, Listing, readPiece } from "./listing";

/** An entry named `name` in the folder `dir`, without size, time or permissions. */
export const sftpEntry = (name: string, isDir = false, dir = "/d"): SftpEntry => ({
  name,
  path: `${dir}/${name}`,
  isDir,
  isSymlink: false,
  size: null,
  modified: null,
  permissions: null,
});

/** A file named `name` in "/d", empty and from the epoch, unless `over` says otherwise. */
export const listedEntry = (name: string, over: Partial<SftpEntry> = {}): SftpEntry => ({
  name,
  path: `/d/${name}`,
  isDir: false,
  isSymlink: false,
  size: 0,
  modified: 0,
  permissions: null,
  ...over,
});

/** One piece of `entries` as the back end writes it (files/listing_pieces.h). */
export function pieceBytes(entries: readonly SftpEntry[]): Uint8Array {
  const n = entries.length;
  const names = entries.map((e) => exactBytes(e.name));
  const nameBytes = names.reduce((sum, b) => sum + b.length, 0);
  const texts: string[] = [];
  for (const e of entries) if (e.permissions !== null && !texts.includes(e.permissions)) texts.push(e.permissions);
  const textBytes = texts.reduce((sum, t) => sum + 1 + t.length, 0);
  const out = new Uint8Array(16 + 19 * n + nameBytes + textBytes);
  const view = new DataView(out.buffer);
  view.setUint32(0, n, true);
  view.setUint32(4, nameBytes, true);
  view.setUint32(8, textBytes, true);
  view.setUint16(12, texts.length, true);
  view.setUint8(14, 1);
  let end = 0;
  entries.forEach((e, i) => {
    view.setBigUint64(16 + 8 * i, BigInt(e.size ?? 0), true);
    view.setUint32(16 + 8 * n + 4 * i, e.modified ?? 0, true);
    end += names[i].length;
    view.setUint32(16 + 12 * n + 4 * i, end, true);
    view.setUint16(16 + 16 * n + 2 * i, e.permissions === null ? 0xffff : texts.indexOf(e.permissions), true);
    const notUtf8 = /[\udc80-\udcff]/.test(e.name);
    out[16 + 18 * n + i] =
      Number(e.isDir) |
      (Number(e.isSymlink) << 1) |
      (Number(e.size !== null) << 2) |
      (Number(e.modified !== null) << 3) |
      (Number(notUtf8) << 4);
  });
  let at = 16 + 19 * n;
  for (const b of names) out.set(b, (at += b.length) - b.length);
  for (const t of texts) {
    out[at++] = t.length;
    for (const c of t) out[at++] = c.charCodeAt(0);
  }
  return out;
}

/** `entries` as a listing in pieces of `perPiece`; their paths are one folder's. */
export function listingOf(entries: readonly SftpEntry[], perPiece = 1000): Listing {
  const first = entries[0];
  const prefix = first ? first.path.slice(0, first.path.length - first.name.length) : "/d/";
  for (const e of entries) if (e.path !== prefix + e.name) throw new Error(`${e.path} is not in ${prefix}`);
  const pieces = [];
  for (let at = 0; at < entries.length; at += perPiece)
    pieces.push(readPiece(pieceBytes(entries.slice(at, at + perPiece))));
  return new Listing(pieces, prefix);
}

/**
 * What a listing's call is answered by the back end: `entries` given to the
 * call's piece sink `take` (in pieces of `perPiece`), then their count and
 * the prefix of their paths.
 */
export function listingAnswer(
  entries: readonly SftpEntry[],
  take: unknown,
  prefix = "/d/",
  perPiece = 1000,
): Promise<{ count: number; prefix: string }> {
  const sink = take as (piece: Uint8Array) => void;
  for (let at = 0; at < entries.length; at += perPiece) sink(pieceBytes(entries.slice(at, at + perPiece)));
  return Promise.resolve({ count: entries.length, prefix });
}
