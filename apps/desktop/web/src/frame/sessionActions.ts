// Closing a tab asks the back end to disconnect and removes the tab at once.
import { invoke } from "../bridge";
import { pageStore } from "../store";

export function closeSession(sessionId: number): void {
  invoke("ssh_disconnect", { sessionId }).catch(() => {});
  pageStore.getState().removeSession(sessionId);
}
