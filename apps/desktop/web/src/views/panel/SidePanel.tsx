// The narrow column at the right edge: a row of four tabs over the body of
// the current one. It keeps its width at zero while closed, so its content
// keeps its state.
import { useEffect, useRef, type ComponentType } from "react";
import { pageStore, usePage } from "../../store";
import type { PanelTab } from "../../store/types";
import { HistoryIcon, NotepadIcon, PaletteIcon, SnippetIcon, type IconProps } from "../../ui/icons";
import { HistoryTab } from "./HistoryTab";
import { NotesTab } from "./NotesTab";
import { SnippetsTab } from "./SnippetsTab";
import { ThemeTab } from "./ThemeTab";
import "./panel.css";

const tabs: { tab: PanelTab; title: string; Icon: ComponentType<IconProps> }[] = [
  { tab: "snippets", title: "Snippets", Icon: SnippetIcon },
  { tab: "history", title: "Command history", Icon: HistoryIcon },
  { tab: "notes", title: "Notepad", Icon: NotepadIcon },
  { tab: "theme", title: "Theme", Icon: PaletteIcon },
];

function TabBody({ tab }: { tab: PanelTab }) {
  switch (tab) {
    case "snippets":
      return <SnippetsTab />;
    case "history":
      return <HistoryTab />;
    case "notes":
      return <NotesTab />;
    default:
      return <ThemeTab />;
  }
}

export function SidePanel() {
  const open = usePage((s) => s.settingsOpen);
  const current = usePage((s) => s.panelTab);
  // Closed, its controls are out of reach of Tab and of assistive technology
  // (React 18 does not pass `inert` on).
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.inert = !open;
  }, [open]);
  return (
    <aside ref={ref} className={open ? "side-panel open" : "side-panel"}>
      <div className="side-panel-inner">
        <div className="panel-tabs">
          {tabs.map(({ tab, title, Icon }) => (
            <button
              key={tab}
              type="button"
              className={tab === current ? "icon-btn panel-tab active" : "icon-btn panel-tab"}
              title={title}
              aria-label={title}
              onClick={() => pageStore.getState().openPanel(tab)}
            >
              <Icon size={18} />
            </button>
          ))}
        </div>
        <div className={`side-panel-body tab-${current}`}>
          <TabBody tab={current} />
        </div>
      </div>
    </aside>
  );
}
