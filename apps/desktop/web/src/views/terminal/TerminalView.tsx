// One terminal session. Kept mounted while its tab exists, so the screen and
// scrollback survive switching tabs and views.
import { useCallback, useEffect, useRef, useState } from "react";
import "@xterm/xterm/css/xterm.css";
import { pageStore, usePage } from "../../store";
import { terminalTheme } from "../../ui/themes";
import { TerminalMenu, type MenuState } from "./TerminalMenu";
import { startTerminal, themeIdOf, type LiveTerminal } from "./terminalSession";
import "./terminal.css";

export interface TerminalViewProps {
  sessionId: number;
  visible: boolean;
  /**
   * Whether the shown view takes the keyboard focus. In a tiled workspace
   * several views show at once; only the active session's takes it, so typing
   * goes where the highlight is.
   */
  takesFocus?: boolean;
  /** A new value (the shown layout, say) makes a view that takes the focus take it again. */
  focusKey?: unknown;
}

export function TerminalView({ sessionId, visible, takesFocus = true, focusKey }: TerminalViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const liveRef = useRef<LiveTerminal | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const themeId = usePage((s) => themeIdOf(s, sessionId));
  const fontFamily = usePage((s) => s.fontFamily);
  const fontSize = usePage((s) => s.fontSize);
  // The side panel asks for the focus back after writing into the active session.
  const focusAsks = usePage((s) => s.terminalFocusAsks);
  const theme = terminalTheme(themeId);

  useEffect(() => {
    const live = startTerminal(containerRef.current!, sessionId);
    liveRef.current = live;
    return () => {
      liveRef.current = null;
      live.dispose();
    };
  }, [sessionId]);

  // Options follow the store; the refit reports a new size when the grid changed.
  useEffect(() => {
    const live = liveRef.current;
    if (!live) return;
    live.term.options.theme = theme.theme;
    live.term.options.fontFamily = fontFamily;
    live.term.options.fontSize = fontSize;
    live.fit();
  }, [theme, fontFamily, fontSize]);

  useEffect(() => {
    if (!visible) return;
    const frame = requestAnimationFrame(() => {
      liveRef.current?.fit();
      if (takesFocus) liveRef.current?.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, sessionId, takesFocus, focusKey, focusAsks]);

  const closeMenu = useCallback((picked: boolean) => {
    setMenu(null);
    if (picked) liveRef.current?.term.focus();
  }, []);

  return (
    <div
      className="terminal-view"
      style={{ background: theme.theme.background }}
      onPointerDown={() => pageStore.getState().setActive(sessionId)}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY, hadSelection: liveRef.current?.term.hasSelection() ?? false });
      }}
    >
      <div className="terminal-host" ref={containerRef} />
      {menu && (
        <TerminalMenu
          state={menu}
          onClose={closeMenu}
          onCopy={() => liveRef.current?.copy()}
          onPaste={() => liveRef.current?.paste()}
          onReset={() => {
            liveRef.current?.print("\x1b[!p");
            liveRef.current?.write("stty sane\n");
          }}
        />
      )}
    </div>
  );
}
