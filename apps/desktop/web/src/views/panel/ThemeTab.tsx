// The side panel's "Theme" tab: the SFTP theme picker while the SFTP view is
// shown, the "Font" section and the terminal theme picker everywhere else.
import { pageStore, usePage } from "../../store";
import { FontControls } from "../../ui/FontControls";
import { effectiveThemeId, themes, type ThemeRecord } from "../../ui/themes";

const barWidths = ["70%", "45%", "58%", "32%"];

function Swatch({ bg, bars }: { bg: string; bars: readonly string[] }) {
  return (
    <span className="theme-swatch" style={{ background: bg }}>
      {bars.map((colour, i) => (
        <span key={i} className="theme-bar" style={{ background: colour, width: barWidths[i] }} />
      ))}
    </span>
  );
}

function ThemeItem({
  name,
  bg,
  bars,
  selected,
  onClick,
}: {
  name: string;
  bg: string;
  bars: readonly string[];
  selected: boolean;
  onClick: () => void;
}) {
  return (
    <button type="button" className={selected ? "theme-item selected" : "theme-item"} onClick={onClick}>
      <Swatch bg={bg} bars={bars} />
      <span className="theme-name">{name}</span>
    </button>
  );
}

const item = (t: ThemeRecord, selected: boolean, onClick: () => void) => (
  <ThemeItem key={t.id} name={t.name} bg={t.preview.bg} bars={t.preview.bars} selected={selected} onClick={onClick} />
);

function SftpThemePicker() {
  const sftpThemeId = usePage((s) => s.sftpThemeId);
  const setSftpThemeId = usePage((s) => s.setSftpThemeId);
  return (
    <section className="panel-section">
      <h4>
        SFTP theme <span className="section-note">files + viewer</span>
      </h4>
      <div className="theme-list">
        <ThemeItem
          name="Default (light)"
          bg="#ffffff"
          bars={["#d1d5db", "#d1d5db", "#d1d5db", "#d1d5db"]}
          selected={sftpThemeId === undefined}
          onClick={() => setSftpThemeId(undefined)}
        />
        {themes.map((t) => item(t, t.id === sftpThemeId, () => setSftpThemeId(t.id)))}
      </div>
    </section>
  );
}

function TerminalThemePicker() {
  const active = usePage((s) => s.sessions.find((t) => t.id === s.activeId));
  const terminalThemeId = usePage((s) => s.terminalThemeId);
  const selectedId = active ? effectiveThemeId(active.themeId, terminalThemeId) : terminalThemeId;
  const choose = (id: string) => {
    const s = pageStore.getState();
    if (active) s.setSessionTheme(active.id, id);
    else s.setTerminalTheme(id);
  };
  return (
    <section className="panel-section">
      <h4>
        Terminal themes <span className="section-note">{active ? `for ${active.title}` : "default"}</span>
      </h4>
      <div className="theme-list">{themes.map((t) => item(t, t.id === selectedId, () => choose(t.id)))}</div>
    </section>
  );
}

/** Open when the page loads; it keeps its state while the page runs. */
function FontSection() {
  const open = usePage((s) => s.fontSectionOpen);
  return (
    <section className="panel-section font-section">
      <button type="button" className="section-toggle" onClick={() => pageStore.getState().toggleFontSection()}>
        Font <span className={open ? "chevron open" : "chevron"}>›</span>
      </button>
      {open && <FontControls />}
    </section>
  );
}

export function ThemeTab() {
  const mainView = usePage((s) => s.mainView);
  if (mainView === "sftp") return <SftpThemePicker />;
  return (
    <>
      <FontSection />
      <TerminalThemePicker />
    </>
  );
}
