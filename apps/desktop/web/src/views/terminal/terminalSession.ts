// One session's widget and its wiring: output events in, typed input out,
// size changes to the back end, clipboard shortcuts. TerminalView owns one.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import { api, errorText, events, type Unlisten } from "../../api";
import { moveFocusOut } from "../../ui/layers";
import { isTouchPlatform } from "../../ui/platform";
import { pageStore, type PageStore } from "../../store";
import { isPlaceholderId } from "../../store/types";
import { effectiveThemeId, terminalTheme } from "../../ui/themes";
import { applyLatches } from "./latches";
import { EchoRecorder, type ScreenRows } from "./echoCheck";
import { LineTracker } from "./lineTracker";
import { createOutputDecoder } from "./outputDecoder";
import { OutputFilter } from "./outputFilter";
import { outputWriter } from "./outputWriter";
import { webglWanted } from "./renderer";
import { pasteCutShort, sessionEventEffect } from "./sessionEvents";
import { settler, transitionWatch } from "./settle";
import { attachTouchScroll } from "./touchScroll";
import { dropsWheel } from "./wheel";

export interface LiveTerminal {
  term: Terminal;
  /** Fits the grid to the container (skipped while the container has no size). */
  fit: () => void;
  /** Sends text to the session as typed bytes, unchanged. */
  write: (text: string) => void;
  /** Shows text of the view's own, after the output before it. */
  print: (text: string) => void;
  copy: () => void;
  paste: () => void;
  dispose: () => void;
}

/** The theme id a session's terminal shows. */
export function themeIdOf(s: PageStore, sessionId: number): string {
  return effectiveThemeId(s.sessions.find((t) => t.id === sessionId)?.themeId, s.terminalThemeId);
}

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

/**
 * The fewest columns the shell is told of. The widget is fitted to what
 * shows, however narrow; the shell hears of at least this many. Told of a few
 * columns, a shell redraws its prompt over many rows; when the pane widens,
 * the widget joins those rows again while the shell moves up over as many to
 * redraw it, wiping as many lines of earlier output.
 */
export const minShellCols = 20;

function createWidget(container: HTMLElement, sessionId: number): { term: Terminal; fit: () => void } {
  const s = pageStore.getState();
  const term = new Terminal({
    cursorBlink: true,
    fontSize: s.fontSize,
    fontFamily: s.fontFamily,
    theme: terminalTheme(themeIdOf(s, sessionId)).theme,
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  term.open(container);
  if (webglWanted()) drawWithWebgl(term);
  const fit = () => {
    if (container.clientWidth === 0 || container.clientHeight === 0) return;
    let size;
    try {
      size = fitAddon.proposeDimensions();
    } catch {
      // A widget that cannot measure yet keeps its size.
    }
    if (!size || !(size.cols > 0 && size.rows > 0)) return;
    if (size.cols !== term.cols || size.rows !== term.rows) term.resize(size.cols, size.rows);
  };
  return { term, fit };
}

/** Draws with WebGL; when that fails, or the GPU context is lost, the DOM renderer draws. */
function drawWithWebgl(term: Terminal): void {
  try {
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // The widget keeps its DOM renderer.
  }
}

/**
 * Copy with a selection, and paste; Ctrl+Tab and Ctrl+Shift+Tab take the
 * focus out of the terminal, which keeps Tab itself for the shell: the
 * widget does not see these keys.
 */
function ownKeys(term: Terminal, copy: () => void, paste: () => void) {
  term.attachCustomKeyEventHandler((ev) => {
    if (ev.key === "Tab" && ev.ctrlKey && !ev.altKey && !ev.metaKey) {
      if (ev.type === "keydown" && term.textarea) {
        ev.preventDefault();
        moveFocusOut(term.element ?? term.textarea, ev.shiftKey);
      }
      return false;
    }
    const key = ev.key.toLowerCase();
    const combo = (ev.ctrlKey && ev.shiftKey) || ev.metaKey;
    const action = combo && key === "c" && term.hasSelection() ? copy : combo && key === "v" ? paste : null;
    if (!action) return true;
    if (ev.type === "keydown") {
      ev.preventDefault();
      action();
    }
    return false;
  });
}

/** One of the widget's two screens as the echo check reads it. */
function screenRows(term: Terminal, type: "normal" | "alternate"): ScreenRows {
  const buffer = () => (type === "normal" ? term.buffer.normal : term.buffer.alternate);
  return {
    text: (row, fromCol) => buffer().getLine(row)?.translateToString(false, fromCol),
    wrapped: (row) => buffer().getLine(row)?.isWrapped ?? false,
  };
}

/** Typed lines go into the history once the screen has shown them (see echoCheck). */
function historyRecorder(term: Terminal): EchoRecorder {
  return new EchoRecorder({
    markCursor: () => {
      const active = term.buffer.active;
      return { mark: term.registerMarker(0), col: active.cursorX, screen: screenRows(term, active.type) };
    },
    record: (line) => pageStore.getState().addCommand(line),
    now: () => performance.now(),
    later: (fn, ms) => void setTimeout(fn, ms),
  });
}

export function startTerminal(container: HTMLElement, sessionId: number): LiveTerminal {
  const { term, fit } = createWidget(container, sessionId);
  // A restored tab's widget shows before its session exists: it sends nothing and listens to nothing.
  const live = !isPlaceholderId(sessionId);
  const write = (text: string) => {
    if (live) void api.ssh.write(sessionId, text).catch(logFailure(`ssh_write ${sessionId}`));
  };
  // The size the shell was last told of: a narrower widget may leave it the same.
  let told = "";
  const resize = (cols: number, rows: number) => {
    if (!live) return;
    const shellCols = Math.max(cols, minShellCols);
    if (`${shellCols}x${rows}` === told) return;
    told = `${shellCols}x${rows}`;
    api.ssh.resize(sessionId, shellCols, rows).catch(logFailure(`ssh_resize ${sessionId}`));
  };
  const copy = () => {
    if (term.hasSelection()) api.plugins.writeClipboardText(term.getSelection()).catch(logFailure("copy"));
  };
  // A paste of any size goes as the session takes it; one that the session's
  // end cuts short says so on the screen.
  const paste = () => {
    api.plugins
      .readClipboardText()
      .then((text) => {
        if (text) api.ssh.write(sessionId, text).catch((e: unknown) => output.text(pasteCutShort(errorText(e))));
      })
      .catch(logFailure("paste"));
  };

  fit();
  resize(term.cols, term.rows);

  const tracker = new LineTracker();
  const history = historyRecorder(term);
  // Each parsed chunk of output may be the echo a typed line waits for.
  const output = outputWriter(
    {
      write: (text, parsed) =>
        term.write(text, () => {
          parsed?.();
          history.check();
        }),
    },
    createOutputDecoder(),
    new OutputFilter(() => ({ cols: term.cols, rows: term.rows })),
  );
  let disposed = false;

  const widgetSubs = [
    term.onData((chunk) => {
      const s = pageStore.getState();
      history.typed(tracker.feed(chunk));
      const { data, clear } = applyLatches(chunk, { ctrl: s.ctrlLatch, alt: s.altLatch });
      if (clear) s.clearLatches();
      write(data);
    }),
    term.onResize(({ cols, rows }) => resize(cols, rows)),
  ];
  term.attachCustomWheelEventHandler(
    () => !dropsWheel(pageStore.getState().tuiWheelMode, term.buffer.active.type, term.modes.mouseTrackingMode),
  );
  ownKeys(term, copy, paste);

  const eventSubs: Promise<Unlisten>[] = live
    ? [
        // Processed once the widget has parsed it: the app sends no more than a
        // small budget ahead of that, so a flood cannot bury a typed key's echo.
        events.sshData(sessionId, (bytes) => (disposed ? undefined : output.data(bytes))),
        events.sshEvent(sessionId, (event) => {
          if (disposed) return;
          const effect = sessionEventEffect(event);
          if (effect.status) pageStore.getState().setStatus(sessionId, effect.status);
          if (effect.text) output.text(effect.text);
        }),
      ]
    : [];

  const watch = transitionWatch();
  const settle = settler(fit, {
    later: (fn, ms) => {
      const timer = setTimeout(fn, ms);
      return () => clearTimeout(timer);
    },
    now: () => performance.now(),
    busy: () => watch.busy,
  });
  const observer = new ResizeObserver(() => settle.changed());
  observer.observe(container);
  const detachTouch = isTouchPlatform ? attachTouchScroll(term) : () => {};

  return {
    term,
    fit,
    write,
    print: (text) => output.text(text),
    copy,
    paste,
    dispose() {
      disposed = true;
      history.dispose();
      observer.disconnect();
      settle.dispose();
      detachTouch();
      for (const sub of widgetSubs) sub.dispose();
      for (const sub of eventSubs) sub.then((unlisten) => unlisten()).catch(() => {});
      term.dispose();
    },
  };
}
