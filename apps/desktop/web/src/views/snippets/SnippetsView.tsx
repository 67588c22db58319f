// The saved command snippets: run one in the active terminal, create, edit, delete.
import { useEffect, useState } from "react";
import { api, errorText, type Snippet } from "../../api";
import { pageStore, usePage } from "../../store";
import { PlusIcon, SnippetIcon } from "../../ui/icons";
import { SnippetEditor } from "../../ui/SnippetEditor";
import "../../ui/mainViews.css";
import { runBytes, runTarget, runTitle } from "./snippetRules";
import "./snippets.css";

export function SnippetsView() {
  const snippets = usePage((s) => s.snippets);
  const target = usePage((s) => runTarget(s.sessions, s.activeId));
  const [editor, setEditor] = useState<{ editing: Snippet | null } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    pageStore
      .getState()
      .refreshSnippets()
      .catch((e: unknown) => setError(errorText(e)));
  }, []);

  const run = async (snippet: Snippet) => {
    if (!target) return;
    setError(null);
    try {
      await api.ssh.write(target.id, runBytes(snippet.command));
      pageStore.getState().setMainView("session");
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (snippet: Snippet) => {
    setError(null);
    try {
      await api.snippets.delete(snippet.id);
      await pageStore.getState().refreshSnippets();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="home-view snippets-view">
      <div className="home-toolbar">
        <button type="button" className="primary" onClick={() => setEditor({ editing: null })}>
          <PlusIcon /> New snippet
        </button>
      </div>
      {error !== null && <div className="connect-error">{error}</div>}
      {snippets.length === 0 ? (
        <p className="hint">
          No snippets yet — save frequently used commands with “New snippet” and run them into any connected terminal.
        </p>
      ) : (
        <div className="forward-list">
          {snippets.map((sn) => (
            <div key={sn.id} className="forward-row">
              <SnippetIcon size={20} />
              <div className="row-body">
                <div className="row-title">
                  <span className="row-name" title={sn.name}>
                    {sn.name}
                  </span>
                </div>
                <div className="row-sub snippet-command" title={sn.command}>
                  {sn.command}
                </div>
              </div>
              <div className="row-buttons">
                <button
                  type="button"
                  className="secondary"
                  disabled={!target}
                  title={runTitle(target)}
                  onClick={() => void run(sn)}
                >
                  Run
                </button>
                <button type="button" className="secondary" onClick={() => setEditor({ editing: sn })}>
                  Edit
                </button>
                <button type="button" className="danger-item" onClick={() => void remove(sn)}>
                  Delete
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
      {editor && <SnippetEditor editing={editor.editing} onClose={() => setEditor(null)} />}
    </div>
  );
}
