// The saved forward rules with their running state. The view holds the rules
// itself and follows the status event while shown; it never asks for the
// state after a start or stop, the event tells it.
import { useCallback, useEffect, useState } from "react";
import { api, errorText, events, type ForwardRule } from "../../api";
import { pageStore, usePage } from "../../store";
import { ForwardIcon, PlusIcon } from "../../ui/icons";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import { useEvent } from "../../ui/useEvent";
import "../../ui/mainViews.css";
import { ForwardEditor } from "./ForwardEditor";
import { buttonDisabled, buttonLabel, hostLabel, promptHost, ruleAction, ruleText, runningMap } from "./forwardRules";
import "./forwards.css";

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

function RuleRow({
  rule,
  hostText,
  port,
  inFlight,
  onToggle,
  onEdit,
  onDelete,
}: {
  rule: ForwardRule;
  hostText: string;
  port: number | undefined;
  inFlight: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const isRunning = port !== undefined;
  return (
    <div className="forward-row">
      <ForwardIcon size={20} />
      <div className="row-body">
        <div className="row-title">
          <span className="forward-name" title={rule.name}>
            {rule.name}
          </span>
          {rule.kind === "local" ? (
            <span className="forward-kind local">Local</span>
          ) : (
            <span className="forward-kind remote">Remote</span>
          )}
          {!rule.enabled && <span className="forward-kind disabled">Disabled</span>}
        </div>
        <div className="row-sub" title={`${ruleText(rule)} · ${hostText}`}>{`${ruleText(rule)} · ${hostText}`}</div>
      </div>
      <div
        className={isRunning ? "forward-status running" : "forward-status"}
        title={isRunning ? `listening on port ${port}` : "stopped"}
      >
        <span className={isRunning ? "status-dot connected" : "status-dot closed"} />
        {isRunning ? `:${port}` : "off"}
      </div>
      <div className="row-buttons">
        <button
          type="button"
          className="secondary"
          disabled={buttonDisabled(rule, inFlight, isRunning)}
          onClick={onToggle}
        >
          {buttonLabel(inFlight, isRunning)}
        </button>
        <button type="button" className="secondary" onClick={onEdit}>
          Edit
        </button>
        <button type="button" className="danger-item" onClick={onDelete}>
          Delete
        </button>
      </div>
    </div>
  );
}

export function ForwardsView() {
  const hosts = usePage((s) => s.hosts);
  const keys = usePage((s) => s.keys);
  const [rules, setRules] = useState<ForwardRule[]>([]);
  const [running, setRunning] = useState<Map<string, number>>(() => new Map());
  const [editor, setEditor] = useState<{ editing: ForwardRule | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [awaiting, setAwaiting] = useState<ForwardRule | null>(null);

  const load = useCallback(
    (showFailure: boolean) =>
      api.forwards
        .list()
        .then((list) => {
          setRules(list);
          return api.forwards.status();
        })
        .then((statuses) => setRunning(runningMap(statuses)))
        .catch((e: unknown) => {
          if (showFailure) setError(errorText(e));
        }),
    [],
  );

  useEffect(() => {
    void load(true);
    const s = pageStore.getState();
    s.refreshHosts().catch(logFailure("refreshHosts"));
    s.refreshKeys().catch(logFailure("refreshKeys"));
  }, [load]);
  useEvent(events.forwardStatus, (statuses) => setRunning(runningMap(statuses)));
  useEvent(events.syncPulled, () => void load(false));

  // One mark for the whole view: a second action moves it, the end of either clears it.
  const inFlightDo = async (rule: ForwardRule, action: () => Promise<unknown>) => {
    setInFlight(rule.id);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInFlight(null);
    }
  };

  const start = (rule: ForwardRule, keyPassphrase: string | null) =>
    inFlightDo(rule, () => api.forwards.start(rule.id, keyPassphrase));

  const toggle = (rule: ForwardRule) => {
    switch (ruleAction(rule, running, hosts, keys)) {
      case "stop":
        void inFlightDo(rule, () => api.forwards.stop(rule.id));
        break;
      case "ask":
        setAwaiting(rule);
        break;
      case "start":
        void start(rule, null);
        break;
    }
  };

  const remove = async (rule: ForwardRule) => {
    setError(null);
    try {
      await api.forwards.delete(rule.id);
      await load(true);
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="home-view forwards-view">
      <div className="home-toolbar">
        <button type="button" className="primary" onClick={() => setEditor({ editing: null })}>
          <PlusIcon /> New forward
        </button>
      </div>
      {error !== null && <div className="connect-error">{error}</div>}
      {rules.length === 0 ? (
        <p className="hint">
          No forwarding rules yet — create one with “New forward”. Local forwards listen on this machine; remote
          forwards listen on the server.
        </p>
      ) : (
        <div className="forward-list">
          {rules.map((r) => (
            <RuleRow
              key={r.id}
              rule={r}
              hostText={hostLabel(r.hostId, hosts)}
              port={running.get(r.id)}
              inFlight={inFlight === r.id}
              onToggle={() => toggle(r)}
              onEdit={() => setEditor({ editing: r })}
              onDelete={() => void remove(r)}
            />
          ))}
        </div>
      )}
      {editor && (
        <ForwardEditor
          editing={editor.editing}
          hosts={hosts}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            void load(true);
          }}
        />
      )}
      {awaiting && (
        <PassphraseDialog
          host={promptHost(awaiting, hosts)}
          onSubmit={(text) => {
            const rule = awaiting;
            setAwaiting(null);
            void start(rule, text);
          }}
          onClose={() => setAwaiting(null)}
        />
      )}
    </div>
  );
}
