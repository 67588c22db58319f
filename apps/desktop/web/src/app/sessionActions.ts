// Closing a tab, a pane or a workspace asks the back end to disconnect and
// removes the tabs at once, without waiting for the answer.
import { invoke } from "../api/bridge";
import { pageStore } from "../store";
import { leafIds } from "../store/splitTree";
import type { WorkspaceEntry } from "../store/types";

const disconnect = (sessionId: number) => void invoke("ssh_disconnect", { sessionId }).catch(() => {});

export function closeSession(sessionId: number): void {
  disconnect(sessionId);
  pageStore.getState().removeSession(sessionId);
}

export function closeWorkspaceSessions(ws: WorkspaceEntry): void {
  for (const id of leafIds(ws.root)) disconnect(id);
  pageStore.getState().closeWorkspace(ws.id);
}
