// The saved snippets, each inserted into the active session with a click.
import { useEffect, useState } from "react";
import { pageStore, usePage } from "../../store";
import { PlusIcon } from "../../ui/icons";
import { SnippetEditor } from "../../ui/SnippetEditor";
import { insertText, logFailure, snippetInsertTitle } from "./panelRules";

export function SnippetsTab() {
  const snippets = usePage((s) => s.snippets);
  const activeId = usePage((s) => s.activeId);
  const [editing, setEditing] = useState(false);

  useEffect(() => {
    pageStore.getState().refreshSnippets().catch(logFailure("refreshSnippets"));
  }, []);

  return (
    <div className="snippets-tab">
      <div className="panel-toolbar">
        <button type="button" className="secondary" onClick={() => setEditing(true)}>
          <PlusIcon size={14} /> New Snippet
        </button>
      </div>
      {snippets.length === 0 ? (
        <p className="panel-empty">No snippets yet. Add one above, or in the Snippets page (left nav).</p>
      ) : (
        <ul className="panel-list">
          {snippets.map((sn) => (
            <li key={sn.id}>
              <button
                type="button"
                className="snippet-insert"
                title={snippetInsertTitle(activeId !== null, sn.command)}
                disabled={activeId === null}
                onClick={() => insertText(activeId, sn.command)}
              >
                <span className="panel-snippet-name">{sn.name}</span>
                <span className="panel-snippet-command">{sn.command}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {editing && <SnippetEditor editing={null} onClose={() => setEditing(false)} />}
    </div>
  );
}
