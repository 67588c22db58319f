// Saved command snippets.
import type { Snippet } from "./transport/bridgeTypes";
import type { Call } from "./transport/invoke";

export function snippetCommands(call: Call) {
  return {
    list: () => call("snippet_list", {}),
    /** An empty `snippet.id` saves a new snippet. */
    save: (snippet: Snippet) => call("snippet_save", { snippet }),
    delete: (id: string) => call("snippet_delete", { id }),
  };
}
