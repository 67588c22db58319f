// The order a listing is kept in, folders first and then by name in the
// locale's collation, worked out in slices for a large listing (a million
// names took seconds), with its first rows known in a fraction of that.
import type { SftpEntry } from "../api";
import { isPacked } from "../api/listRows";
import { compareNames, folderThenName } from "../api/nameOrder";
import { Cancelled, inOrder, Slicer, sortAtOnceBelow, sortInSlices } from "./slicedWork";

export { compareNames, folderThenName };

/** A result at once, or one still being worked out. */
export type Ordered<T> = { done: T[] } | { pending: Promise<T[]>; cancel: () => void };

/** How many rows are shown before a large listing is sorted through: a few screens. */
export const firstRowsCount = 200;

/**
 * `entries` in listing order. A large listing is sorted in slices; `first`
 * is told its first rows as soon as they are known. A cancelled sort's
 * promise never settles.
 */
export function inListingOrder(entries: readonly SftpEntry[], first?: (rows: SftpEntry[]) => void): Ordered<SftpEntry> {
  // A packed listing comes from the parsing worker, which put it in this order.
  if (isPacked(entries)) return { done: entries as SftpEntry[] };
  if (entries.length <= sortAtOnceBelow) return { done: [...entries].sort(folderThenName) };
  const slicer = new Slicer();
  const sorted = async () => {
    // A large listing from the served page's parser comes in this order already: checked, not sorted again.
    if (await inOrder(entries, folderThenName, slicer)) return [...entries];
    return sortInSlices(entries, folderThenName, slicer, first && { count: firstRowsCount, show: first });
  };
  const pending = sorted().catch((e: unknown) => {
    if (e instanceof Cancelled) return new Promise<never>(() => {});
    throw e;
  });
  return { pending, cancel: () => slicer.cancel() };
}
