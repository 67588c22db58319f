// The saved hosts, keys and snippets as last read from the back end, and the
// snippet a saved host runs when its session connects or reconnects.
import { utf8Bytes, type HostEntry, type KeyEntry, type Snippet } from "../api";
import type { Slice } from "./slice";

export const snippetDelayMs = 800;

export interface ListsState {
  hosts: HostEntry[];
  keys: KeyEntry[];
  snippets: Snippet[];
}

export interface ListsActions {
  refreshHosts: () => Promise<void>;
  /** A host the back end saved: it replaces the one with its id, or is added last, as there. */
  hostSaved: (saved: HostEntry) => void;
  refreshKeys: () => Promise<void>;
  refreshSnippets: () => Promise<void>;
  runHostSnippet: (sessionId: number, hostId: string, which: "connect" | "reconnect") => Promise<void>;
}

export const createListsSlice: Slice<ListsState & ListsActions> = (set, get, { api, later }) => ({
  hosts: [],
  keys: [],
  snippets: [],

  refreshHosts: async () => set({ hosts: await api.vault.listHosts() }),
  hostSaved: (saved) => {
    const hosts = get().hosts;
    const at = hosts.findIndex((h) => h.id === saved.id);
    set({ hosts: at < 0 ? [...hosts, saved] : hosts.map((h, i) => (i === at ? saved : h)) });
  },
  refreshKeys: async () => set({ keys: await api.keys.list() }),
  refreshSnippets: async () => set({ snippets: await api.snippets.list() }),

  runHostSnippet: async (sessionId, hostId, which) => {
    if (get().snippets.length === 0) {
      try {
        await get().refreshSnippets();
      } catch {
        return;
      }
    }
    const host = get().hosts.find((h) => h.id === hostId);
    const snippetId = which === "connect" ? host?.connectSnippetId : host?.reconnectSnippetId;
    const snippet = snippetId ? get().snippets.find((sn) => sn.id === snippetId) : undefined;
    if (!snippet) return;
    later(() => {
      api.ssh
        .write(sessionId, utf8Bytes(`${snippet.command}\r`))
        .catch((e: unknown) => console.error("snippet write failed:", e));
    }, snippetDelayMs);
  },
});
