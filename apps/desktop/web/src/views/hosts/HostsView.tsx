// The home view: the find box with its quick connect, the advanced quick
// connect, and the saved hosts as cards that connect on a click.
import { useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import { api, errorText, windowLabelOfPage, type HostEntry } from "../../api";
import { MoreVerticalIcon, PlusIcon } from "../../ui/icons";
import { avatarColor, initialOf } from "../../ui/platform";
import { usePopupPlace } from "../../ui/popupPlace";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import { useMenu } from "../../ui/PopupMenu";
import { pressable } from "../../ui/pressable";
import { asksPassphrase, hostTitle } from "../../ui/savedHosts";
import { pageStore, usePage } from "../../store";
import { AdvancedQuickConnect } from "./AdvancedQuickConnect";
import { HostEditor } from "./HostEditor";
import { filterHosts } from "./hostForms";
import { connectAdhoc, quickConnect } from "./quickConnect";
import { parseQuickTarget, quickTargetHint } from "./quickTarget";
import "./hosts.css";

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

/** The card's Edit and Delete, below its button, inside the window. */
function CardMenu({
  button,
  onEdit,
  onDelete,
  onClose,
}: {
  button: RefObject<HTMLButtonElement | null>;
  onEdit: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const style = usePopupPlace(ref, () => button.current!.getBoundingClientRect(), "end");
  useMenu(ref, onClose, { toggle: button });
  return (
    <div
      ref={ref}
      className="card-menu context-menu"
      role="menu"
      tabIndex={-1}
      style={style}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <button type="button" role="menuitem" className="context-menu-item" onClick={onEdit}>
        Edit
      </button>
      <button type="button" role="menuitem" className="context-menu-item danger" onClick={onDelete}>
        Delete
      </button>
    </div>
  );
}

function HostCard({
  host,
  selected,
  connecting,
  menuOpen,
  onClick,
  onMenu,
  onCloseMenu,
  onEdit,
  onDelete,
}: {
  host: HostEntry;
  selected: boolean;
  connecting: boolean;
  menuOpen: boolean;
  onClick: () => void;
  /** Opens the card's menu, or closes it when it is the open one. */
  onMenu: () => void;
  onCloseMenu: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const badge = host.name !== "" ? host.name : host.host;
  const menuButton = useRef<HTMLButtonElement>(null);
  return (
    <div
      className={selected ? "host-card selected" : "host-card"}
      title={`${host.username}@${host.host}:${host.port}`}
      onClick={onClick}
      {...pressable(onClick, () => {
        if (!menuOpen) onMenu();
      })}
    >
      <span className="host-avatar" style={{ background: avatarColor(badge) }}>
        {initialOf(badge)}
      </span>
      <div className="host-text">
        <div className="host-title">{connecting ? "connecting…" : host.name}</div>
        <div className="host-sub">{`ssh, ${host.username}`}</div>
      </div>
      <button
        ref={menuButton}
        type="button"
        className={menuOpen ? "icon-btn card-menu-btn open" : "icon-btn card-menu-btn"}
        title="Actions"
        aria-label="Actions"
        onClick={(e) => {
          e.stopPropagation();
          onMenu();
        }}
      >
        <MoreVerticalIcon />
      </button>
      {menuOpen && <CardMenu button={menuButton} onEdit={onEdit} onDelete={onDelete} onClose={onCloseMenu} />}
    </div>
  );
}

export function HostsView() {
  const hosts = usePage((s) => s.hosts);
  const [find, setFind] = useState("");
  const [advanced, setAdvanced] = useState(false);
  const [editor, setEditor] = useState<{ host: HostEntry | null } | null>(null);
  const [menuHost, setMenuHost] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [passphraseHost, setPassphraseHost] = useState<HostEntry | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [connectingHost, setConnectingHost] = useState<string | null>(null);

  useEffect(() => {
    const s = pageStore.getState();
    s.refreshHosts().catch(logFailure("refreshHosts"));
    s.refreshKeys().catch(logFailure("refreshKeys"));
  }, []);

  const submitFind = async (e: FormEvent) => {
    e.preventDefault();
    const target = parseQuickTarget(find);
    if (!target) {
      setError(quickTargetHint);
      return;
    }
    setError(null);
    const failure = await quickConnect(target);
    if (failure === null) setFind("");
    else setError(failure);
  };

  const connect = async (host: HostEntry, keyPassphrase: string | null) => {
    setConnectingHost(host.id);
    setError(null);
    try {
      const windowLabel = await windowLabelOfPage();
      const id = await api.ssh.connectHost(windowLabel, host.id, keyPassphrase);
      const s = pageStore.getState();
      s.addSession({ id, title: hostTitle(host), status: "connected", reconnect: { kind: "host", hostId: host.id } });
      void s.runHostSnippet(id, host.id, "connect");
    } catch (err) {
      setError(errorText(err));
    } finally {
      setConnectingHost(null);
    }
  };

  const clickCard = (host: HostEntry) => {
    setSelected(host.id);
    setMenuHost(null);
    if (asksPassphrase(host, pageStore.getState().keys)) setPassphraseHost(host);
    else void connect(host, null);
  };

  const remove = async (host: HostEntry) => {
    setMenuHost(null);
    try {
      await api.vault.deleteHost(host.id);
      await pageStore.getState().refreshHosts().catch(logFailure("refreshHosts"));
    } catch (err) {
      setError(errorText(err));
    }
  };

  const shown = filterHosts(hosts, find);

  return (
    <div className="hosts-view">
      <form className="home-search" onSubmit={(e) => void submitFind(e)}>
        <input
          type="text"
          placeholder="Find a host or ssh user@hostname..."
          value={find}
          onChange={(e) => setFind(e.target.value)}
          spellCheck={false}
          autoCapitalize="off"
        />
        <button type="submit" className="primary">
          Connect
        </button>
      </form>
      <div className="home-toolbar">
        <button type="button" className="primary" onClick={() => setEditor({ host: null })}>
          <PlusIcon /> New host
        </button>
        <button type="button" className="link-btn" onClick={() => setAdvanced(!advanced)}>
          {advanced ? "Hide advanced" : "Advanced quick connect"}
        </button>
      </div>
      {advanced && (
        <AdvancedQuickConnect onConnect={(request) => connectAdhoc(request, `${request.username}@${request.host}`)} />
      )}
      {error !== null && <div className="connect-error">{error}</div>}
      <h2 className="hosts-heading">Hosts</h2>
      {hosts.length === 0 ? (
        <p className="hint">No saved hosts yet — create one with “New host”.</p>
      ) : shown.length === 0 ? (
        <p className="hint">No hosts match your search.</p>
      ) : (
        <div className="host-grid">
          {shown.map((h) => (
            <HostCard
              key={h.id}
              host={h}
              selected={selected === h.id}
              connecting={connectingHost === h.id}
              menuOpen={menuHost === h.id}
              onClick={() => clickCard(h)}
              onMenu={() => setMenuHost(menuHost === h.id ? null : h.id)}
              onCloseMenu={() => setMenuHost(null)}
              onEdit={() => {
                setMenuHost(null);
                setEditor({ host: h });
              }}
              onDelete={() => void remove(h)}
            />
          ))}
        </div>
      )}
      {menuHost !== null && <div className="menu-layer" onClick={() => setMenuHost(null)} />}
      {editor && <HostEditor host={editor.host} onClose={() => setEditor(null)} />}
      {passphraseHost && (
        <PassphraseDialog
          host={passphraseHost}
          onSubmit={(text) => {
            const host = passphraseHost;
            setPassphraseHost(null);
            void connect(host, text);
          }}
          onClose={() => setPassphraseHost(null)}
        />
      )}
    </div>
  );
}
