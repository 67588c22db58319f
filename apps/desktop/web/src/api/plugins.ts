// The shell's plugins: file dialogs, clipboard text and the system opener.
// Their commands' names start with "plugin:".
import type { DialogOptions } from "./transport/bridgeTypes";
import type { Call } from "./transport/invoke";

export function pluginCalls(call: Call) {
  return {
    /** The chosen path (a list with `multiple`), or null when cancelled. */
    openDialog: (options: DialogOptions) => call("plugin:dialog|open", { options }),
    saveDialog: (options: DialogOptions) => call("plugin:dialog|save", { options }),
    readClipboardText: () => call("plugin:clipboard-manager|read_text", {}),
    writeClipboardText: (text: string) => call("plugin:clipboard-manager|write_text", { text }),
    openUrl: (url: string) => call("plugin:opener|open_url", { url }),
    openPath: (path: string) => call("plugin:opener|open_path", { path }),
  };
}
