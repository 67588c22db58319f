// A page store for tests: no back end, no storage, timers never fire.
import { createPageStore } from "./pageStore";
import type { SessionTab } from "./types";

export function quietStore() {
  return createPageStore({
    invoke: async () => null as never,
    readStored: () => null,
    writeStored: () => {},
    later: () => {},
    now: () => 0,
  });
}

/** A connected tab of a saved host, titled by its id. */
export const hostTab = (id: number): SessionTab => ({
  id, title: `s${id}`, status: "connected", reconnect: { kind: "host", hostId: "h" },
});
