// Work on large listings in slices: the page's thread does a few
// milliseconds of it, then lets input, rendering and the rest of the page run.
// Sorting 1,000,000 names by the locale's collation takes seconds; done in one
// go, no click or key is answered meanwhile.

/** How long one slice may run before the thread is given back. */
export const sliceMs = 12;
/** Up to this many items a sort is done at once: it takes a few milliseconds. */
export const sortAtOnceBelow = 20_000;

/** The next task of the event loop, without the 4 ms floor of nested timers. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Raised by `cancel` and seen at the next pause. */
export class Cancelled extends Error {
  constructor() {
    super("cancelled");
  }
}

/** Gives the thread back once the slice has run its time; throws `Cancelled` once cancelled. */
export class Slicer {
  private start = performance.now();
  private cancelled = false;

  cancel(): void {
    this.cancelled = true;
  }

  /** Whether the slice has run its time (checked every so many steps by the caller). */
  due(): boolean {
    return performance.now() - this.start >= sliceMs;
  }

  async pause(): Promise<void> {
    if (this.cancelled) throw new Cancelled();
    await nextTask();
    if (this.cancelled) throw new Cancelled();
    this.start = performance.now();
  }
}

/** A stable sort in slices. `first` is told the first `count` items in order as soon as they are known. */
export async function sortInSlices<T>(
  items: readonly T[],
  compare: (a: T, b: T) => number,
  slicer: Slicer,
  first?: { count: number; show: (items: T[]) => void },
): Promise<T[]> {
  const n = items.length;
  if (first) first.show(await smallest(items, compare, first.count, slicer));
  // Runs sorted natively, then merged pairwise between two arrays.
  const run = 512;
  let src: T[] = new Array<T>(n);
  for (let at = 0; at < n; at += run) {
    const part = items.slice(at, at + run).sort(compare);
    for (let i = 0; i < part.length; i++) src[at + i] = part[i];
    if (slicer.due()) await slicer.pause();
  }
  let dst: T[] = new Array<T>(n);
  for (let width = run; width < n; width *= 2) {
    for (let lo = 0; lo < n; lo += 2 * width) {
      const mid = Math.min(lo + width, n);
      const hi = Math.min(lo + 2 * width, n);
      let i = lo;
      let j = mid;
      let k = lo;
      while (k < hi) {
        // Ties take the left run first: the sort stays stable.
        dst[k++] = j >= hi || (i < mid && compare(src[i], src[j]) <= 0) ? src[i++] : src[j++];
        if ((k & 1023) === 0 && slicer.due()) await slicer.pause();
      }
    }
    [src, dst] = [dst, src];
  }
  return src;
}

/** Whether `items` are in the order of `compare` already, found out in slices. */
export async function inOrder<T>(items: readonly T[], compare: (a: T, b: T) => number, slicer: Slicer) {
  for (let i = 1; i < items.length; i++) {
    if (compare(items[i - 1], items[i]) > 0) return false;
    if ((i & 1023) === 0 && slicer.due()) await slicer.pause();
  }
  return true;
}

/** The first `count` items in sorted order (ties in their order of arrival), in one pass. */
async function smallest<T>(items: readonly T[], compare: (a: T, b: T) => number, count: number, slicer: Slicer) {
  const best: T[] = [];
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (best.length < count || compare(item, best[best.length - 1]) < 0) {
      // After every equal one: ties keep their order.
      let lo = 0;
      let hi = best.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (compare(item, best[mid]) < 0) hi = mid;
        else lo = mid + 1;
      }
      best.splice(lo, 0, item);
      if (best.length > count) best.pop();
    }
    if ((i & 1023) === 1023 && slicer.due()) await slicer.pause();
  }
  return best;
}

/** `items.map(fn)` in slices. */
export async function mapInSlices<T, U>(items: readonly T[], fn: (item: T, i: number) => U, slicer: Slicer) {
  const out = new Array<U>(items.length);
  for (let i = 0; i < items.length; i++) {
    out[i] = fn(items[i], i);
    if ((i & 4095) === 4095 && slicer.due()) await slicer.pause();
  }
  return out;
}
