// A remote selection downloaded where the user picks: one file through the
// save dialog, anything else into a chosen folder, each entry under its own
// name (a plain one only), stopping at the first failure.
import type { PageApi } from "../api";
import { joinPath } from "./fileText";
import type { RowList } from "./listingRows";
import { refusedServerName } from "./serverNames";

/** Resolves once done or cancelled; rejects with the first failure. */
export async function downloadSelection(
  api: Pick<PageApi, "plugins" | "sftp">,
  sessionId: number,
  entries: RowList,
): Promise<void> {
  const single = entries.count === 1 ? entries.row(0) : null;
  if (single && !single.isDir) {
    const path = await api.plugins.saveDialog({ defaultPath: single.name });
    if (path === null) return;
    await api.sftp.download(sessionId, single.path, path, false);
    return;
  }
  const folder = await api.plugins.openDialog({ directory: true, multiple: false, title: "Download to folder" });
  if (typeof folder !== "string") return;
  for (let k = 0; k < entries.count; k++) {
    const entry = entries.row(k);
    const refused = refusedServerName(entry.name);
    if (refused !== null) throw new Error(refused);
    await api.sftp.download(sessionId, entry.path, joinPath(folder, entry.name), entry.isDir);
  }
}
