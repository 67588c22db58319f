// The order a pane shows its listing in, for its sort: the listing order for
// names ascending, the same reversed within folders and files for names
// descending, and otherwise worked out by the key (on the order worker for a
// large listing, see ui/listingOrder.ts). The shown rows then leave out
// hidden names and what the filter does not hold (ui/listingRows.ts).
import type { Listing } from "../../api";
import { orderBy, type Ordered } from "../../ui/listingOrder";
import { namesDescending } from "../../ui/rowOrders";
import type { Sort } from "./sftpRules";

/** `listing` in the order of `sort`, from its listing order `byName`. */
export function inSortOrder(listing: Listing, byName: Uint32Array, sort: Sort): Ordered<Uint32Array> {
  if (sort.key === "name") return { done: sort.ascending ? byName : namesDescending(listing, byName) };
  return orderBy(listing, byName, sort.key, sort.ascending);
}
