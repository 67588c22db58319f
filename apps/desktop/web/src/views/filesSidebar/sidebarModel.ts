// What the files sidebar shows and does, without React: the session it
// follows, the folder shown and its listing, and the commands of its menu.
// Each home-folder fetch and listing takes a new request number, and only the
// latest one's reply is applied.
import { errorText, utf8Bytes, type PageApi, type SftpEntry } from "../../api";
import { joinPath } from "../../ui/fileText";
import { listInOrder } from "../../ui/listingOrder";
import { noRows, rowList, type Rows } from "../../ui/listingRows";
import { downloadSelection } from "../../ui/remoteDownload";
import { failureOf, type TransferProgress } from "../../ui/transferProgress";
import { cdLine, parentPath, sidebarRows, syncCdSkipped, typedTarget } from "./sidebarRules";

export interface SidebarLocation {
  sessionId: number;
  path: string;
}

export interface SidebarState {
  location: SidebarLocation | null;
  /** The rows shown: dot-files left out, folders first, then by name. */
  entries: Rows;
  loading: boolean;
  /** While a listing arrives, how many of its entries have come. */
  arriving: number | null;
  /** Shown in place of the list while set. */
  error: string | null;
  /** The file open in the viewer, on the session it was opened on. */
  viewer: { entry: SftpEntry; sessionId: number } | null;
}

export interface SidebarDeps {
  api: Pick<PageApi, "sftp" | "ssh" | "plugins">;
  /** The developer console. */
  warn: (text: string) => void;
}

export type SidebarModel = ReturnType<typeof createSidebarModel>;

const initialState: SidebarState = {
  location: null,
  entries: noRows,
  loading: false,
  arriving: null,
  error: null,
  viewer: null,
};

export function createSidebarModel({ api, warn }: SidebarDeps) {
  let state = initialState;
  let request = 0;
  /** The active session while it is connected. */
  let session: number | null = null;
  const listeners = new Set<() => void>();

  const set = (patch: Partial<SidebarState>) => {
    state = { ...state, ...patch };
    for (const l of listeners) l();
  };
  const fail = (e: unknown) => set({ error: errorText(e) });

  /** Stops taking a superseded listing that is still coming. */
  let stopListing = () => {};

  /**
   * Lists `location`, its listing order worked out as it comes; meanwhile
   * the count of entries so far is shown. `listed`, once the folder has
   * listed, before its rows are shown; without it a failure empties the list.
   */
  const list = (location: SidebarLocation, listed?: () => void): Promise<void> => {
    const n = ++request;
    stopListing();
    set({ loading: true, arriving: null, error: null });
    const run = listInOrder(
      (onPiece) => api.sftp.list(location.sessionId, location.path, onPiece),
      (count) => {
        if (n === request) set({ arriving: count });
      },
    );
    return new Promise<void>((resolve) => {
      stopListing = () => {
        run.cancel();
        resolve();
      };
      run.ordered
        .then(
          ({ listing, byName }) => {
            if (n !== request) return;
            listed?.();
            set({ entries: sidebarRows(listing, byName), loading: false, arriving: null });
          },
          (e: unknown) => {
            if (n !== request) return;
            if (listed) set({ error: errorText(e), loading: false, arriving: null });
            else set({ entries: noRows, error: errorText(e), loading: false, arriving: null });
          },
        )
        .finally(resolve);
    });
  };

  const show = (location: SidebarLocation) => {
    set({ location });
    void list(location);
  };

  const refresh = () => {
    if (state.location) void list(state.location);
  };

  const typeCd = (id: number, path: string) => {
    const line = cdLine(path);
    if (line === null) {
      warn(syncCdSkipped);
      return;
    }
    api.ssh.write(id, utf8Bytes(line)).catch((e: unknown) => warn(`sync cd failed: ${errorText(e)}`));
  };

  const navigate = (path: string, syncCd: boolean) => {
    if (session === null || state.location?.path === path) return;
    const id = session;
    show({ sessionId: id, path });
    if (syncCd) typeCd(id, path);
  };

  return {
    getState: () => state,
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    /** Starts over for the active session (null while there is none or it is not connected). */
    follow: (sessionId: number | null) => {
      const n = ++request;
      stopListing();
      session = sessionId;
      // The home folder's fetch counts as the first listing.
      set({ ...initialState, loading: sessionId !== null });
      if (sessionId === null) return;
      api.sftp.homeDir(sessionId).then(
        (home) => {
          if (n === request) show({ sessionId, path: home === "" ? "/" : home });
        },
        (e: unknown) => {
          if (n === request) set({ error: errorText(e), loading: false });
        },
      );
    },

    navigate,

    refresh,

    /** The typed path is listed, and gone to once it lists; a failed listing moves nowhere. */
    goTo: async (text: string, syncCd: boolean) => {
      const id = session;
      const target = typedTarget(text, state.location?.path ?? null);
      if (id === null || target === null) return;
      const location = { sessionId: id, path: target };
      await list(location, () => {
        set({ location });
        if (syncCd) typeCd(id, target);
      });
    },

    rename: async (entry: SftpEntry, text: string) => {
      const name = text.trim();
      if (session === null || name === "" || name === entry.name) return;
      try {
        await api.sftp.rename(session, entry.path, joinPath(parentPath(entry.path), name));
        refresh();
      } catch (e) {
        fail(e);
      }
    },

    remove: async (entry: SftpEntry) => {
      if (session === null) return;
      try {
        await api.sftp.removeAll(session, entry.path);
        refresh();
      } catch (e) {
        fail(e);
      }
    },

    /** A folder goes into a chosen folder under its own name; a file to the path the save dialog gives. */
    download: async (entry: SftpEntry) => {
      const id = session;
      if (id === null) return;
      try {
        await downloadSelection(api, id, rowList([entry]));
      } catch (e) {
        fail(e);
      }
    },

    copyPath: async (entry: SftpEntry) => {
      try {
        await api.plugins.writeClipboardText(entry.path);
      } catch (e) {
        fail(e);
      }
    },

    /** A failed transfer of the followed session is its error; every other event changes nothing. */
    progress: (sessionId: number, p: TransferProgress) => {
      const failure = failureOf(p);
      if (failure !== null && sessionId === session) set({ error: failure });
    },

    openViewer: (entry: SftpEntry) => {
      if (session !== null) set({ viewer: { entry, sessionId: session } });
    },

    closeViewer: () => {
      set({ viewer: null });
    },
  };
}
