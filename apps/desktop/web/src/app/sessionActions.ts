// Closing a tab, a pane or a workspace asks the back end to disconnect and
// removes the tabs at once, without waiting for the answer.
import { api } from "../api";
import { pageStore } from "../store";
import { leafIds } from "../store/splitTree";
import type { WorkspaceEntry } from "../store/types";

const disconnect = (sessionId: number) => void api.ssh.disconnect(sessionId).catch(() => {});

export function closeSession(sessionId: number): void {
  disconnect(sessionId);
  pageStore.getState().removeSession(sessionId);
}

export function closeWorkspaceSessions(ws: WorkspaceEntry): void {
  for (const id of leafIds(ws.root)) disconnect(id);
  pageStore.getState().closeWorkspace(ws.id);
}
