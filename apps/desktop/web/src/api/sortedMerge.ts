// The parsing workers' sorted shares of a listing put together. Sorting their
// concatenation again compared each name about three times over (finding the
// runs, then merging them); merging them in pairs compares it once per level,
// two levels for four shares. The compare is the collation of names, which is
// nearly all of the time.

/** Two lists in order as one; on a tie the item of `a` comes first. */
function mergeTwo<T>(a: readonly T[], b: readonly T[], compare: (x: T, y: T) => number): T[] {
  const out = new Array<T>(a.length + b.length);
  let i = 0;
  let j = 0;
  let o = 0;
  while (i < a.length && j < b.length) out[o++] = compare(b[j], a[i]) < 0 ? b[j++] : a[i++];
  while (i < a.length) out[o++] = a[i++];
  while (j < b.length) out[o++] = b[j++];
  return out;
}

/**
 * Lists each in `compare`'s order, as one list in that order: the same list,
 * ties included, as a stable sort of their concatenation gives.
 */
export function mergeSorted<T>(lists: readonly (readonly T[])[], compare: (a: T, b: T) => number): T[] {
  let level = lists.filter((l) => l.length > 0);
  // Neighbours merged level by level, so that ties keep the lists' order.
  while (level.length > 1) {
    const next: (readonly T[])[] = [];
    for (let i = 0; i < level.length; i += 2)
      next.push(i + 1 < level.length ? mergeTwo(level[i], level[i + 1], compare) : level[i]);
    level = next;
  }
  const [whole] = level;
  if (whole === undefined) return [];
  return lists.includes(whole) ? [...whole] : (whole as T[]);
}

/**
 * The first `n` items of lists each in `compare`'s order, in that order, as
 * `mergeSorted(lists, compare).slice(0, n)` gives them: only those compared.
 */
export function firstSorted<T>(lists: readonly (readonly T[])[], n: number, compare: (a: T, b: T) => number): T[] {
  const at = lists.map(() => 0);
  const out: T[] = [];
  while (out.length < n) {
    let best = -1;
    for (let l = 0; l < lists.length; l++) {
      if (at[l] >= lists[l].length) continue;
      // On a tie the earlier list's item comes first, as in the merge.
      if (best < 0 || compare(lists[l][at[l]], lists[best][at[best]]) < 0) best = l;
    }
    if (best < 0) break;
    out.push(lists[best][at[best]++]);
  }
  return out;
}
