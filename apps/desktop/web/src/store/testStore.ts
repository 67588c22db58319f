// A page store for tests: no back end, no storage, timers never fire.
import { createApi } from "../api";
import { createPageStore } from "./pageStore";
import type { SessionTab } from "./types";

export function quietStore() {
  return createPageStore({
    api: createApi(async () => null as never),
    readStored: () => null,
    writeStored: () => {},
    later: () => {},
    now: () => 0,
  });
}

/** A connected tab of a saved host, titled by its id. */
export const hostTab = (id: number): SessionTab => ({
  id,
  title: `s${id}`,
  status: "connected",
  reconnect: { kind: "host", hostId: "h" },
});
