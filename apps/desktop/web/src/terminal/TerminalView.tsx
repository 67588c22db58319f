// One terminal session: an xterm.js widget fed by the session's output events,
// sending typed input back. Kept mounted while its tab exists, so the screen
// and scrollback survive switching tabs and views.
import { useCallback, useEffect, useRef, useState } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import { errorText, invoke, listen, readClipboardText, writeClipboardText, type Unlisten } from "../bridge";
import { isTouchPlatform } from "../platform";
import { pageStore, usePage } from "../store";
import { utf8Bytes } from "../store/pageStore";
import { effectiveThemeId, terminalTheme } from "../themes/themes";
import { applyLatches } from "./latches";
import { LineTracker } from "./lineTracker";
import { createOutputDecoder } from "./outputDecoder";
import { sessionEventEffect } from "./sessionEvents";
import { TerminalMenu, type MenuState } from "./TerminalMenu";
import { attachTouchScroll } from "./touchScroll";
import { dropsWheel } from "./wheel";

export interface TerminalViewProps {
  sessionId: number;
  visible: boolean;
}

interface Live {
  term: Terminal;
  fit(): void;
  write(text: string): void;
  copy(): void;
  paste(): void;
}

function sessionWriter(sessionId: number) {
  return (text: string) => {
    invoke("ssh_write", { sessionId, data: utf8Bytes(text) }).catch((e: unknown) =>
      console.error(`ssh_write ${sessionId} failed:`, errorText(e)),
    );
  };
}

function useThemeId(sessionId: number): string {
  return usePage((s) => effectiveThemeId(s.sessions.find((t) => t.id === sessionId)?.themeId, s.terminalThemeId));
}

export function TerminalView({ sessionId, visible }: TerminalViewProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const liveRef = useRef<Live | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const themeId = useThemeId(sessionId);
  const fontFamily = usePage((s) => s.fontFamily);
  const fontSize = usePage((s) => s.fontSize);
  const theme = terminalTheme(themeId);

  useEffect(() => {
    const container = containerRef.current!;
    const st = pageStore.getState();
    const term = new Terminal({
      cursorBlink: true,
      fontSize: st.fontSize,
      fontFamily: st.fontFamily,
      theme: terminalTheme(themeIdNow(sessionId)).theme,
    });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    term.open(container);

    const fit = () => {
      if (container.clientWidth === 0 || container.clientHeight === 0) return;
      try {
        fitAddon.fit();
      } catch {
        // A widget that cannot measure yet keeps its size.
      }
    };
    const write = sessionWriter(sessionId);
    const resize = (cols: number, rows: number) =>
      invoke("ssh_resize", { sessionId, cols, rows }).catch((e: unknown) =>
        console.error(`ssh_resize ${sessionId} failed:`, errorText(e)),
      );
    const copy = () => {
      if (!term.hasSelection()) return;
      writeClipboardText(term.getSelection()).catch((e: unknown) => console.error("copy failed:", errorText(e)));
    };
    const paste = () => {
      readClipboardText()
        .then((text) => {
          if (text) write(text);
        })
        .catch((e: unknown) => console.error("paste failed:", errorText(e)));
    };
    liveRef.current = { term, fit, write, copy, paste };

    fit();
    resize(term.cols, term.rows);

    const tracker = new LineTracker();
    const decode = createOutputDecoder();
    let disposed = false;

    const widgetSubs = [
      term.onData((chunk) => {
        const s = pageStore.getState();
        for (const line of tracker.feed(chunk)) s.addCommand(line);
        const { data, clear } = applyLatches(chunk, { ctrl: s.ctrlLatch, alt: s.altLatch });
        if (clear) s.clearLatches();
        write(data);
      }),
      term.onResize(({ cols, rows }) => resize(cols, rows)),
    ];

    term.attachCustomWheelEventHandler(
      () => !dropsWheel(pageStore.getState().tuiWheelMode, term.buffer.active.type, term.modes.mouseTrackingMode),
    );
    term.attachCustomKeyEventHandler((ev) => {
      const key = ev.key.toLowerCase();
      const combo = (ev.ctrlKey && ev.shiftKey) || ev.metaKey;
      if (combo && key === "c" && term.hasSelection()) {
        if (ev.type === "keydown") {
          ev.preventDefault();
          copy();
        }
        return false;
      }
      if (combo && key === "v") {
        if (ev.type === "keydown") {
          ev.preventDefault();
          paste();
        }
        return false;
      }
      return true;
    });

    const eventSubs: Promise<Unlisten>[] = [
      listen(`ssh-data:${sessionId}`, (e) => {
        if (!disposed && Array.isArray(e.payload)) term.write(decode(e.payload as number[]));
      }),
      listen(`ssh-event:${sessionId}`, (e) => {
        if (disposed) return;
        const effect = sessionEventEffect(e.payload);
        if (effect.status) pageStore.getState().setStatus(sessionId, effect.status);
        if (effect.text) term.write(effect.text);
      }),
    ];

    const observer = new ResizeObserver(() => fit());
    observer.observe(container);
    const detachTouch = isTouchPlatform ? attachTouchScroll(term) : () => {};

    return () => {
      disposed = true;
      observer.disconnect();
      detachTouch();
      for (const sub of widgetSubs) sub.dispose();
      for (const sub of eventSubs) sub.then((unlisten) => unlisten()).catch(() => {});
      liveRef.current = null;
      term.dispose();
    };
  }, [sessionId]);

  // Options follow the store; the grid is refitted, which reports a new size when it changed.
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
      const live = liveRef.current;
      if (!live) return;
      live.fit();
      live.term.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [visible, sessionId]);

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
            const live = liveRef.current;
            if (!live) return;
            live.term.write("\x1b[!p");
            live.write("stty sane\n");
          }}
        />
      )}
    </div>
  );
}

/** The effective theme id at this moment (for creating the widget outside React's render). */
function themeIdNow(sessionId: number): string {
  const s = pageStore.getState();
  return effectiveThemeId(s.sessions.find((t) => t.id === sessionId)?.themeId, s.terminalThemeId);
}
