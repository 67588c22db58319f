// A remote selection downloaded where the user picks: one file through the
// save dialog, anything else into a chosen folder, each entry under its own
// name (a plain one only), stopping at the first failure.
import type { PageApi, SftpEntry } from "../api";
import { joinPath } from "./fileText";
import { refusedServerName } from "./serverNames";

/** Resolves once done or cancelled; rejects with the first failure. */
export async function downloadSelection(
  api: Pick<PageApi, "plugins" | "sftp">,
  sessionId: number,
  entries: readonly SftpEntry[],
): Promise<void> {
  if (entries.length === 1 && !entries[0].isDir) {
    const path = await api.plugins.saveDialog({ defaultPath: entries[0].name });
    if (path === null) return;
    await api.sftp.download(sessionId, entries[0].path, path, false);
    return;
  }
  const folder = await api.plugins.openDialog({ directory: true, multiple: false, title: "Download to folder" });
  if (typeof folder !== "string") return;
  for (const entry of entries) {
    const refused = refusedServerName(entry.name);
    if (refused !== null) throw new Error(refused);
    await api.sftp.download(sessionId, entry.path, joinPath(folder, entry.name), entry.isDir);
  }
}
