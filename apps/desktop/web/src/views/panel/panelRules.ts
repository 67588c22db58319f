// What the side panel's history and snippets rows show and send.
import { api, errorText, utf8Bytes, type Snippet } from "../../api";
import { pageStore } from "../../store";
import { isPlaceholderId } from "../../store/types";

/** The history row's save button: disabled once a snippet has exactly this command. */
export function saveButtonState(entry: string, snippets: readonly Snippet[]): { disabled: boolean; title: string } {
  return snippets.some((s) => s.command === entry)
    ? { disabled: true, title: "Already in snippets" }
    : { disabled: false, title: "Save as snippet" };
}

export function historyInsertTitle(hasActive: boolean): string {
  return hasActive ? "Insert into the focused shell" : "Focus a shell first";
}

export function snippetInsertTitle(hasActive: boolean, command: string): string {
  return hasActive ? `Insert into the focused shell: ${command}` : `Focus a shell first — ${command}`;
}

export const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

/**
 * Sends the text to the session as it is, with no line end, so it can be
 * edited before Enter; the terminal takes the focus, so the next keys go on
 * with it there.
 */
export function insertText(sessionId: number | null, text: string): void {
  if (sessionId === null || isPlaceholderId(sessionId)) return;
  api.ssh.write(sessionId, utf8Bytes(text)).catch(logFailure("insert"));
  pageStore.getState().focusTerminal();
}
