// The shell's plugins: file dialogs, clipboard text and the system opener.
// They are not commands of the list; their names start with "plugin:".
import type { Invoke } from "./transport/invoke";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
}

export function pluginCalls(invoke: Invoke) {
  return {
    /** The chosen path (a list with `multiple`), or null when cancelled. */
    openDialog: (options: DialogOptions) => invoke<string | string[] | null>("plugin:dialog|open", { options }),
    saveDialog: (options: DialogOptions) => invoke<string | null>("plugin:dialog|save", { options }),
    readClipboardText: () => invoke<string>("plugin:clipboard-manager|read_text", {}),
    writeClipboardText: (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text }),
    openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
    openPath: (path: string) => invoke<null>("plugin:opener|open_path", { path }),
  };
}
