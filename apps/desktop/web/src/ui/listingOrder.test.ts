// A listing and its orders on the page: the listing order worked out as the
// pieces come, on the worker once the listing is large (a fake worker here,
// running the worker's own jobs), here where no worker runs or it fails; the
// count of entries told a few times a second while they come; cancelled
// work never answered.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Listing, PieceTaker } from "../api";
import { listedEntry as entry, listingOf } from "../api/testRecords";
import {
  countEveryMs,
  listInOrder,
  NameOrderAsItComes,
  onWorkerFrom,
  orderBy,
  setOrderWorker,
  type OrderDone,
  type OrderJob,
  type OrderWorker,
} from "./listingOrder";
import { orderJobs } from "./orderJobs";
import { keyedOrder, nameOrderOf, ranksOf } from "./rowOrders";

/** A worker that runs the worker's jobs a task later, on copies as a real one gets them; and what it was sent. */
function fakeWorker({ fails = false } = {}) {
  const sent: OrderJob[] = [];
  const worker: OrderWorker = {
    onmessage: null,
    onerror: null,
    postMessage(job) {
      sent.push(job);
      const copy = structuredClone(job);
      setTimeout(() => (fails ? worker.onerror?.({}) : take(copy)), 0);
    },
    terminate() {},
  };
  const take = orderJobs((done: OrderDone) => worker.onmessage?.({ data: done }));
  return { worker, sent };
}

const large = (count: number) =>
  listingOf(
    Array.from({ length: count }, (_, i) => entry(`n-${(i * 7919) % count}`, { isDir: i % 17 === 0, size: i % 7 })),
    4096,
  );

afterEach(() => {
  setOrderWorker(() => null);
  vi.useRealTimers();
});

describe("the listing order as the pieces come", () => {
  it("goes to the worker once the listing is large, with every piece, and is the order of the whole", async () => {
    const { worker, sent } = fakeWorker();
    setOrderWorker(() => worker);
    const listing = large(onWorkerFrom + 5000);
    const order = new NameOrderAsItComes();
    for (const piece of listing.pieces) order.add(piece);
    const got = await order.done(listing);
    expect(Array.from(got)).toEqual(Array.from(nameOrderOf(listing)));
    expect(sent.filter((j) => "piece" in j).length).toBe(listing.pieces.length);
  });

  it("is worked out here for a small listing, where no worker runs, and where the worker fails", async () => {
    const small = large(300);
    const big = large(onWorkerFrom);
    for (const [what, start, listing] of [
      ["small", () => fakeWorker().worker, small],
      ["no worker", () => null, big],
      ["a failing worker", () => fakeWorker({ fails: true }).worker, big],
    ] as const) {
      setOrderWorker(start);
      const order = new NameOrderAsItComes();
      for (const piece of listing.pieces) order.add(piece);
      expect(Array.from(await order.done(listing)), what).toEqual(Array.from(nameOrderOf(listing)));
    }
  });

  it("answers nothing once cancelled, and drops the worker's job", async () => {
    const { worker, sent } = fakeWorker();
    setOrderWorker(() => worker);
    const listing = large(onWorkerFrom);
    const order = new NameOrderAsItComes();
    for (const piece of listing.pieces) order.add(piece);
    let settled = false;
    void order.done(listing).finally(() => (settled = true));
    order.cancel();
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).toBe(false);
    expect(sent.at(-1)).toEqual({ job: 1, cancel: true });
  });
});

describe("another key's order", () => {
  it("is the worker's for a large listing and the same as here", async () => {
    const { worker } = fakeWorker();
    setOrderWorker(() => worker);
    const listing = large(onWorkerFrom + 1);
    const byName = nameOrderOf(listing);
    const ordered = orderBy(listing, byName, "size", false);
    if (!("pending" in ordered)) throw new Error("worked out at once");
    expect(Array.from(await ordered.pending)).toEqual(Array.from(keyedOrder(listing, ranksOf(byName), "size", false)));
  });
});

describe("a listing asked for", () => {
  /** A listing call whose pieces are told when `give` is called. */
  function asked(listing: Listing) {
    let onPiece: PieceTaker = () => {};
    let answer: (l: Listing) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const list = (take: PieceTaker) => {
      onPiece = take;
      return new Promise<Listing>((resolve, reject) => ((answer = resolve), (fail = reject)));
    };
    let soFar = 0;
    const give = (k: number) => onPiece(listing.pieces[k], (soFar += listing.pieces[k].count));
    return { list, give, answer: () => answer(listing), fail: (e: unknown) => fail(e) };
  }

  it("tells the count so far at most every so often, the last one too, then the listing in order", async () => {
    vi.useFakeTimers();
    const listing = large(12000);
    const call = asked(listing);
    const counts: number[] = [];
    const { ordered } = listInOrder(call.list, (n) => counts.push(n));
    call.give(0);
    call.give(1);
    expect(counts).toEqual([4096]);
    vi.advanceTimersByTime(countEveryMs);
    expect(counts).toEqual([4096, 8192]);
    call.give(2);
    vi.advanceTimersByTime(countEveryMs);
    expect(counts).toEqual([4096, 8192, 12000]);
    call.answer();
    await vi.advanceTimersByTimeAsync(0);
    // The whole count again once the listing is in, while it is put in order.
    expect(counts).toEqual([4096, 8192, 12000, 12000]);
    const { listing: got, byName } = await ordered;
    expect(got).toBe(listing);
    expect(Array.from(byName)).toEqual(Array.from(nameOrderOf(listing)));
  });

  it("fails with the listing's failure, and once cancelled tells nothing and never answers", async () => {
    const listing = large(100);
    const failing = asked(listing);
    const run = listInOrder(failing.list, () => {});
    failing.fail("sftp error: Permission denied");
    await expect(run.ordered).rejects.toThrow("sftp error: Permission denied");

    const cancelled = asked(listing);
    const counts: number[] = [];
    const later = listInOrder(cancelled.list, (n) => counts.push(n));
    later.cancel();
    cancelled.give(0);
    cancelled.answer();
    let settled = false;
    void later.ordered.finally(() => (settled = true));
    await new Promise((r) => setTimeout(r, 20));
    expect({ counts, settled }).toEqual({ counts: [], settled: false });
  });
});
