// A parsing worker's sorted share of a listing as a few buffers, for the
// worker that merges the shares. A list of objects is copied as it goes, and
// WebKit carries a channel's messages between two workers through the page's
// thread (and another process), which held the page for hundreds of
// milliseconds per share; buffers pass through the page by transfer, no copy.
// Each worker packs its own share into a listing's columns, so the merge only
// gathers rows from them; a share that cannot be packed goes as its items'
// texts, and then the whole listing is merged as texts.
import type { Placed, PlacedText, Ranked } from "./answerStream";
import { mergeSorted } from "./sortedMerge";
import {
  IS_DIR,
  joinedPaths,
  ListingPacker,
  listingRows,
  packedBuffers,
  PermTable,
  rowColumns,
  type PackedListing,
} from "./listRows";

/** A share packed as a listing, with each row's place in the whole list. */
export interface ListingShare {
  listing: PackedListing;
  at: Float64Array<ArrayBuffer>;
}

/** A share whose items could not be packed as a listing's rows: their texts. */
export interface PackedShare {
  /** The items' texts joined as UTF-8. */
  texts: Uint8Array<ArrayBuffer>;
  /**
   * Their names joined as UTF-16 code units: a name that is not UTF-8 on the
   * server holds lone surrogates, which UTF-8 would turn into U+FFFD.
   */
  names: Uint16Array<ArrayBuffer>;
  /** Per item: where its text and its name end in their joined texts, decoded. */
  textEnd: Uint32Array<ArrayBuffer>;
  nameEnd: Uint32Array<ArrayBuffer>;
  isDir: Uint8Array<ArrayBuffer>;
  at: Float64Array<ArrayBuffer>;
}

export type SortedShare = ListingShare | PackedShare;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

const malformed = () => new Error("a listing's share came malformed");

/** Ends of each piece `part(i)` in their joined text. */
function ends(list: readonly PlacedText[], part: (p: PlacedText) => string): Uint32Array<ArrayBuffer> {
  const end = new Uint32Array(list.length);
  let at = 0;
  for (let i = 0; i < list.length; i++) end[i] = at += part(list[i]).length;
  return end;
}

function codeUnits(text: string): Uint16Array<ArrayBuffer> {
  const units = new Uint16Array(text.length);
  for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
  return units;
}

function fromCodeUnits(units: Uint16Array): string {
  const parts: string[] = [];
  for (let i = 0; i < units.length; i += 8192) parts.push(String.fromCharCode(...units.subarray(i, i + 8192)));
  return parts.join("");
}

/**
 * `list` as buffers. Its texts are items' JSON text as it came, decoded from
 * UTF-8 with every odd byte escaped, so they come back from UTF-8 as they were.
 */
export function packShare(list: readonly PlacedText[]): PackedShare {
  return {
    texts: encoder.encode(list.map((p) => p.text).join("")),
    names: codeUnits(list.map((p) => p.name).join("")),
    textEnd: ends(list, (p) => p.text),
    nameEnd: ends(list, (p) => p.name),
    isDir: Uint8Array.from(list, (p) => Number(p.isDir)),
    at: Float64Array.from(list, (p) => p.at),
  };
}

/** The share's items again, in their order. A share whose columns disagree is refused. */
export function unpackShare(p: PackedShare): PlacedText[] {
  const count = p.at.length;
  if (p.textEnd.length !== count || p.nameEnd.length !== count || p.isDir.length !== count) throw malformed();
  const texts = decoder.decode(p.texts);
  const names = fromCodeUnits(p.names);
  if ((count && p.textEnd[count - 1] !== texts.length) || (count && p.nameEnd[count - 1] !== names.length))
    throw malformed();
  const list = new Array<PlacedText>(count);
  let text = 0;
  let name = 0;
  for (let i = 0; i < count; i++) {
    const textTo = p.textEnd[i];
    const nameTo = p.nameEnd[i];
    if (textTo < text || nameTo < name) throw malformed();
    list[i] = {
      name: names.slice(name, nameTo),
      isDir: p.isDir[i] !== 0,
      text: texts.slice(text, textTo),
      at: p.at[i],
    };
    text = textTo;
    name = nameTo;
  }
  return list;
}

/** A worker's share in listing order, packed as a listing where its items allow, else as their texts. */
export function packSorted(list: readonly Placed[]): SortedShare {
  const packer = new ListingPacker();
  const listing = packer.add(list.map((p) => p.item)) ? packer.done() : null;
  if (listing) return { listing, at: Float64Array.from(list, (p) => p.at) };
  return packShare(list.map(({ name, isDir, at, item }) => ({ name, isDir, at, text: JSON.stringify(item) })));
}

const isListingShare = (s: SortedShare): s is ListingShare => "listing" in s;

/** The buffers of a sorted share, to transfer. */
export const shareBuffers = (s: SortedShare): ArrayBuffer[] =>
  isListingShare(s)
    ? [...packedBuffers(s.listing), s.at.buffer]
    : [s.texts, s.names, s.textEnd, s.nameEnd, s.isDir, s.at].map((a) => a.buffer);

/**
 * Where each row's piece of a text joined by NULs begins: `count + 1` rising
 * places, the last one past the text's end as if a NUL ended it too.
 */
function checkEnds(at: Uint32Array, count: number, length: number): void {
  if (at.length !== count + 1 || at[0] !== 0 || at[count] !== (count && length + 1)) throw malformed();
  for (let i = 0; i < count; i++) if (at[i + 1] <= at[i]) throw malformed();
}

/** A listing share's rows in its order, to compare: a share whose columns disagree is refused. */
function rankedRows(s: ListingShare, share: number): (Ranked & { share: number; i: number })[] {
  const { listing: p, at } = s;
  const { count } = p;
  if ([p.flags, p.size, p.modified, p.perm, at].some((c) => c.length !== count)) throw malformed();
  const text = decoder.decode(p.names);
  checkEnds(p.nameAt, count, text.length);
  checkEnds(p.nameBytesAt, count, p.names.length);
  if ((p.paths === null) !== (p.pathAt === null)) throw malformed();
  if (p.paths && p.pathAt) checkEnds(p.pathAt, count, decoder.decode(p.paths).length);
  for (let i = 0; i < count; i++) if (p.perm[i] >= p.perms.length) throw malformed();
  return Array.from({ length: count }, (_, i) => ({
    name: text.slice(p.nameAt[i], p.nameAt[i + 1] - 1),
    isDir: (p.flags[i] & IS_DIR) !== 0,
    at: at[i],
    share,
    i,
  }));
}

/** Listing shares each in `compare`'s order, as one packed listing in that order: each row's bytes copied once. */
function mergeListings(shares: readonly ListingShare[], compare: (a: Ranked, b: Ranked) => number): PackedListing {
  const filled = shares.filter((s) => s.listing.count > 0);
  const held = filled.map((s) => s.listing);
  const merged = mergeSorted(filled.map(rankedRows), compare);
  const count = merged.length;
  // Joined by NULs as each share's are: one more between two shares.
  const names = new Uint8Array(Math.max(0, held.reduce((n, p) => n + p.names.length + 1, 0) - 1));
  const columns = rowColumns(count);
  const { nameAt, nameBytesAt, flags, size, modified, perm } = columns;
  const table = new PermTable();
  const permOf = held.map((p) => p.perms.map((text) => table.at(text)));
  let charEnd = 0;
  let byteEnd = 0;
  for (let k = 0; k < count; k++) {
    const { share, i } = merged[k];
    const p = held[share];
    nameAt[k] = charEnd;
    nameBytesAt[k] = byteEnd;
    charEnd += p.nameAt[i + 1] - p.nameAt[i];
    // The NUL after each name but the last stays 0 from the start.
    for (let b = p.nameBytesAt[i], end = p.nameBytesAt[i + 1] - 1; b < end; b++) names[byteEnd++] = p.names[b];
    byteEnd++;
    flags[k] = p.flags[i];
    size[k] = p.size[i];
    modified[k] = p.modified[i];
    perm[k] = p.perm[i] < 0 ? -1 : permOf[share][p.perm[i]];
  }
  nameAt[count] = charEnd;
  nameBytesAt[count] = byteEnd;
  const pathPrefix = held[0]?.pathPrefix ?? "";
  const prefixed = held.every((p) => p.paths === null && p.pathPrefix === pathPrefix);
  // Shares of one folder share their paths' prefix; where they do not, each path is written out.
  const texts = prefixed ? [] : held.map((p) => (p.paths ? decoder.decode(p.paths) : null));
  const paths = prefixed
    ? null
    : joinedPaths(
        merged.map(({ share, i, name }) => {
          const p = held[share];
          const text = texts[share];
          return text === null ? p.pathPrefix + name : text.slice(p.pathAt![i], p.pathAt![i + 1] - 1);
        }),
      );
  // Paths that came as UTF-8 go back to it.
  if (!prefixed && !paths) throw malformed();
  return {
    ...columns,
    count,
    names,
    dotted: held.reduce((n, p) => n + p.dotted, 0),
    pathPrefix: prefixed ? pathPrefix : "",
    paths: paths?.paths ?? null,
    pathAt: paths?.pathAt ?? null,
    perms: table.perms,
  };
}

/** A sorted share as its items' texts, for a listing some share of which could not be packed. */
function shareTexts(s: SortedShare): PlacedText[] {
  if (!isListingShare(s)) return unpackShare(s);
  const entries = listingRows(s.listing);
  return rankedRows(s, 0).map(({ name, isDir, at, i }) => ({ name, isDir, at, text: JSON.stringify(entries[i]) }));
}

/**
 * Sorted shares as one listing in `compare`'s order: packed where every share
 * is, else as the items' texts.
 */
export function mergeShares(
  shares: readonly SortedShare[],
  compare: (a: Ranked, b: Ranked) => number,
): PackedListing | PlacedText[] {
  if (shares.every(isListingShare)) return mergeListings(shares, compare);
  return mergeSorted(shares.map(shareTexts), compare);
}
