// The order worker's side of its jobs (listingOrder.ts): a listing's pieces
// as they arrive, put in the listing order meanwhile and answered at the
// end, or a whole listing to put in the order of another key.
import { Listing, ListingPiece } from "../api/transport/listing";
import type { OrderDone, OrderJob } from "./listingOrder";
import { keyedOrder, NameOrder } from "./rowOrders";

/** Takes each job's messages; `post` answers, handing the order's buffer over. */
export function orderJobs(post: (done: OrderDone, transfer?: Transferable[]) => void) {
  const jobs = new Map<number, NameOrder>();
  const answer = (job: number, work: () => Uint32Array) => {
    try {
      const order = work();
      post({ job, order }, [order.buffer]);
    } catch (e) {
      post({ job, failed: e instanceof Error ? e.message : String(e) });
    }
  };
  return (data: OrderJob) => {
    const { job } = data;
    if ("piece" in data) {
      let order = jobs.get(job);
      if (!order) jobs.set(job, (order = new NameOrder()));
      order.add(new ListingPiece(data.piece));
    } else if ("end" in data) {
      const order = jobs.get(job) ?? new NameOrder();
      jobs.delete(job);
      answer(job, () => order.done());
    } else if ("keyed" in data) {
      const { key, ascending, pieces, rank } = data.keyed;
      const listing = new Listing(
        pieces.map((p) => new ListingPiece(p)),
        "",
      );
      answer(job, () => keyedOrder(listing, rank, key, ascending));
    } else jobs.delete(job);
  };
}
