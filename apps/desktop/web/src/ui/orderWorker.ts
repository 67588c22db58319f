// The worker that puts large listings in order (listingOrder.ts, orderJobs.ts).
import type { OrderDone, OrderJob } from "./listingOrder";
import { orderJobs } from "./orderJobs";

const scope = self as unknown as {
  onmessage: ((e: { data: OrderJob }) => void) | null;
  postMessage(done: OrderDone, transfer?: Transferable[]): void;
};

const take = orderJobs((done, transfer) => scope.postMessage(done, transfer));
scope.onmessage = ({ data }) => take(data);
