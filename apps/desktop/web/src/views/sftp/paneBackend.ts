// The five file operations of a pane, chosen by its mode: the sftp_ commands
// on the pane's session, or the local_ commands. A picker, and a remote pane
// without a session, has none.
import type { Listing, PageApi, PieceTaker, SftpEntry } from "../../api";
import type { PaneMode } from "./paneModel";

export interface PaneBackend {
  /** `onPiece` is told each piece of the listing as it comes. */
  list(path: string, onPiece?: PieceTaker): Promise<Listing>;
  mkdir(path: string): Promise<unknown>;
  rename(from: string, to: string): Promise<unknown>;
  remove(entry: SftpEntry): Promise<unknown>;
  chmod(path: string, mode: number): Promise<unknown>;
}

export function paneBackend(
  api: Pick<PageApi, "sftp" | "local">,
  mode: PaneMode,
  sessionId: number | null,
): PaneBackend | null {
  if (mode === "local") {
    const { local } = api;
    return {
      list: (path, onPiece) => local.listDir(path, onPiece ?? null),
      mkdir: (path) => local.mkdir(path),
      rename: (from, to) => local.rename(from, to),
      remove: (entry) => local.remove(entry.path),
      chmod: (path, mode) => local.chmod(path, mode),
    };
  }
  if (mode === "remote" && sessionId !== null) {
    const { sftp } = api;
    return {
      list: (path, onPiece) => sftp.list(sessionId, path, onPiece ?? null),
      mkdir: (path) => sftp.mkdir(sessionId, path),
      rename: (from, to) => sftp.rename(sessionId, from, to),
      remove: (entry) => sftp.removeAll(sessionId, entry.path),
      chmod: (path, mode) => sftp.chmod(sessionId, path, mode),
    };
  }
  return null;
}
