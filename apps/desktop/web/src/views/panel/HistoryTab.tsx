// The command history, newest first: insert an entry, save it as a snippet,
// or delete it.
import { useEffect } from "react";
import { api } from "../../api";
import { pageStore, usePage } from "../../store";
import { CloseButton } from "../../ui/CloseButton";
import { PlusIcon } from "../../ui/icons";
import { historyInsertTitle, insertText, logFailure, saveButtonState } from "./panelRules";

async function saveAsSnippet(entry: string) {
  await api.snippets.save({ id: "", name: entry, command: entry });
  await pageStore.getState().refreshSnippets();
}

export function HistoryTab() {
  const history = usePage((s) => s.commandHistory);
  const snippets = usePage((s) => s.snippets);
  const activeId = usePage((s) => s.activeId);

  useEffect(() => {
    pageStore.getState().refreshSnippets().catch(logFailure("refreshSnippets"));
  }, []);

  if (history.length === 0)
    return <p className="panel-empty">No commands yet. Type something in a shell and it lands here.</p>;
  return (
    <ul className="panel-list history-list">
      {history.map((entry) => {
        const save = saveButtonState(entry, snippets);
        return (
          <li key={entry} className="history-row">
            <button
              type="button"
              className="history-insert"
              title={historyInsertTitle(activeId !== null)}
              disabled={activeId === null}
              onClick={() => insertText(activeId, entry)}
            >
              <span className="history-text">{entry}</span>
            </button>
            <button
              type="button"
              className="icon-btn history-save"
              title={save.title}
              aria-label={save.title}
              disabled={save.disabled}
              onClick={() => void saveAsSnippet(entry).catch(logFailure("save as snippet"))}
            >
              <PlusIcon size={14} />
            </button>
            <CloseButton title="Delete" onClose={() => pageStore.getState().removeCommand(entry)} />
          </li>
        );
      })}
    </ul>
  );
}
