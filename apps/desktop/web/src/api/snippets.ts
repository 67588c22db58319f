// Saved command snippets.
import type { Invoke } from "./transport/invoke";

export interface Snippet {
  id: string;
  name: string;
  command: string;
}

export function snippetCommands(invoke: Invoke) {
  return {
    list: () => invoke<Snippet[]>("snippet_list", {}),
    /** An empty `snippet.id` saves a new snippet. */
    save: (snippet: Snippet) => invoke<Snippet>("snippet_save", { snippet }),
    delete: (id: string) => invoke<boolean>("snippet_delete", { id }),
  };
}
