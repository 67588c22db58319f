// The Settings view's "Terminal" page: font, start-up, the mouse wheel in
// full-screen programs and the shortcut keys of touch devices.
import { useState, type ReactNode } from "react";
import { pageStore, usePage } from "../../store";
import type { KbdMode, TuiWheelMode } from "../../store/settings";
import { FontControls } from "../../ui/FontControls";
import { keyGroups, onScreenKeys, showKeySeq } from "../../ui/onScreenKeys";
import { canAddCustomKey, customKeyToAdd } from "./customKey";

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="account-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function StartupCard() {
  const restore = usePage((s) => s.restoreOnLaunch);
  return (
    <Card title="Startup">
      <select
        className="font-select"
        aria-label="startup"
        value={restore ? "on" : "off"}
        onChange={(e) => pageStore.getState().setRestoreOnLaunch(e.target.value === "on")}
      >
        <option value="on">Restore previous sessions</option>
        <option value="off">Start fresh</option>
      </select>
      <p className="hint">
        Reopens the tabs and workspaces from last time and reconnects them. Hosts whose key needs a passphrase wait for
        a manual reconnect instead of prompting at startup.
      </p>
    </Card>
  );
}

function WheelCard() {
  const mode = usePage((s) => s.tuiWheelMode);
  return (
    <Card title="Mouse wheel in fullscreen apps">
      <select
        className="font-select"
        aria-label="mouse wheel"
        value={mode}
        onChange={(e) => pageStore.getState().setTuiWheelMode(e.target.value as TuiWheelMode)}
      >
        <option value="arrows">Send ↑/↓ keys (less, vim)</option>
        <option value="ignore">Ignore (htop, less, vim)</option>
      </select>
      <p className="hint">
        Fullscreen apps without mouse support have no scrollback. By default the wheel is sent as arrow keys, which some
        TUIs interpret as input history — choose &quot;Ignore&quot; to disable that.
      </p>
    </Card>
  );
}

function CustomKeyForm() {
  const [label, setLabel] = useState("");
  const [content, setContent] = useState("");
  const [appendEnter, setAppendEnter] = useState(true);
  const add = () => {
    const key = customKeyToAdd(label, content, appendEnter);
    if (!key) return;
    pageStore.getState().addKbdCustom(key.label, key.seq);
    setLabel("");
    setContent("");
  };
  return (
    <div className="custom-key-form">
      <input type="text" placeholder="Label" value={label} onChange={(e) => setLabel(e.target.value)} />
      <input
        type="text"
        placeholder="Content (\e = Esc)"
        spellCheck={false}
        autoCapitalize="off"
        value={content}
        onChange={(e) => setContent(e.target.value)}
      />
      <label className="check">
        <input type="checkbox" checked={appendEnter} onChange={(e) => setAppendEnter(e.target.checked)} />
        Append Enter
      </label>
      <button type="button" disabled={!canAddCustomKey(label, content)} onClick={add}>
        Add custom key
      </button>
    </div>
  );
}

function ShortcutKeysCard() {
  const mode = usePage((s) => s.kbdMode);
  const enabled = usePage((s) => s.kbdKeys);
  const custom = usePage((s) => s.kbdCustom);
  const { setKbdMode, toggleKbdKey, removeKbdCustom } = pageStore.getState();
  return (
    <Card title="Shortcut keys (iOS)">
      <select
        className="font-select"
        aria-label="shortcut keys"
        value={mode}
        onChange={(e) => setKbdMode(e.target.value as KbdMode)}
      >
        <option value="bar">Bar below the terminal</option>
        <option value="floating">Floating cluster</option>
      </select>
      <p className="hint">
        iOS only. The floating cluster overlays the terminal as semi- transparent circles — drag it by its ⠿ handle,
        collapse it into a ⌘ ball with –.
      </p>
      {keyGroups.map(({ group, label }) => (
        <div key={group} className="key-toggles">
          <div className="key-group-label">{label}</div>
          <div className="toggle-row">
            {onScreenKeys
              .filter((k) => k.group === group)
              .map((k) => (
                <button
                  key={k.id}
                  type="button"
                  className={enabled.includes(k.id) ? "key-toggle on" : "key-toggle"}
                  data-key={k.id}
                  onClick={() => toggleKbdKey(k.id)}
                >
                  {k.label}
                </button>
              ))}
          </div>
        </div>
      ))}
      {custom.map((k) => (
        <div key={k.id} className="custom-key-row">
          <span className="key-toggle on">{k.label}</span>
          <code className="custom-key-seq">{showKeySeq(k.seq)}</code>
          <button type="button" className="row-delete" title="Remove" onClick={() => removeKbdCustom(k.id)}>
            ×
          </button>
        </div>
      ))}
      <CustomKeyForm />
      <p className="hint">
        Custom content is sent literally, except the two characters \e which send Esc. Sequences are sent as-is; the
        Ctrl/Alt latches only modify software-keyboard input.
      </p>
    </Card>
  );
}

export function TerminalSettings() {
  return (
    <div className="settings-cards">
      <Card title="Font">
        <FontControls />
      </Card>
      <StartupCard />
      <WheelCard />
      <ShortcutKeysCard />
    </div>
  );
}
