// The narrow column at the right edge. It keeps its width at zero while
// closed, so its content keeps its state. For now it holds the theme choices.
import { usePage } from "../../store";
import { ThemeTab } from "./ThemeTab";
import "./panel.css";

export function SidePanel() {
  const open = usePage((s) => s.settingsOpen);
  return (
    <aside className={open ? "side-panel open" : "side-panel"} aria-hidden={!open}>
      <div className="side-panel-body">
        <ThemeTab />
      </div>
    </aside>
  );
}
