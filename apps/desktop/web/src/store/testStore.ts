// A page store for tests: no back end, no storage, timers never fire.
import { createApi } from "../api";
import { createPageStore } from "./pageStore";
import type { SessionTab } from "./types";

export function quietStore() {
  return createPageStore({
    api: createApi(() => Promise.resolve(null as never)),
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

/** Rejects as the bridge does when a command fails: with the application's error text itself. */
export function commandFailure(text: string): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- failures are texts, as the bridge gives them
  return Promise.reject(text);
}
