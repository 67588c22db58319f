// A terminal is fitted to its container once the container has settled: a
// squeeze that the page animates (the side panel's width) passes through a
// size per frame, and a shell told of each redraws its prompt each time,
// wiping a line above it more often than not.

/** Widths and heights that a transition of one of these properties changes. */
const layoutProperties = /^(width|height|min-|max-|flex|margin|padding|left|right|top|bottom|inset|grid-template)/;

/** The layout transitions running in the page, as the page's transition events tell them. */
export class TransitionWatch {
  private readonly running = new Map<EventTarget, Set<string>>();

  constructor(doc: Pick<Document, "addEventListener">) {
    doc.addEventListener("transitionrun", (e) => this.start(e), true);
    doc.addEventListener("transitionend", (e) => this.end(e), true);
    doc.addEventListener("transitioncancel", (e) => this.end(e), true);
  }

  get busy(): boolean {
    return this.running.size > 0;
  }

  private start(e: Pick<TransitionEvent, "target" | "propertyName">) {
    if (!e.target || !layoutProperties.test(e.propertyName)) return;
    const props = this.running.get(e.target) ?? new Set<string>();
    props.add(e.propertyName);
    this.running.set(e.target, props);
  }

  private end(e: Pick<TransitionEvent, "target" | "propertyName">) {
    if (!e.target) return;
    const props = this.running.get(e.target);
    props?.delete(e.propertyName);
    if (props?.size === 0) this.running.delete(e.target);
  }
}

let pageWatch: TransitionWatch | null = null;
/** The page's one watch, made when the first terminal starts. */
export function transitionWatch(): TransitionWatch {
  pageWatch ??= new TransitionWatch(document);
  return pageWatch;
}

export interface SettleDeps {
  /** Runs fn after ms; answers a cancel. */
  later: (fn: () => void, ms: number) => () => void;
  now: () => number;
  /** Whether a layout transition runs in the page. */
  busy: () => boolean;
}

/** Quiet time after the last change of size before the terminal is fitted. */
export const settleQuietMs = 150;
/** A size that keeps changing (or a transition whose end never comes) is fitted this long after it began. */
export const settleMostMs = 1500;

export interface Settler {
  /** The container's size changed. */
  changed: () => void;
  dispose: () => void;
}

/** Calls `act` once no change came for `settleQuietMs` and no layout transition runs, or after `settleMostMs`. */
export function settler(act: () => void, deps: SettleDeps): Settler {
  let cancel: (() => void) | null = null;
  let since: number | null = null;
  const arm = () => {
    cancel?.();
    cancel = deps.later(tick, settleQuietMs);
  };
  const tick = () => {
    cancel = null;
    if (since !== null && deps.busy() && deps.now() - since < settleMostMs) {
      arm();
      return;
    }
    since = null;
    act();
  };
  return {
    changed() {
      since ??= deps.now();
      if (deps.now() - since >= settleMostMs) {
        cancel?.();
        tick();
      } else arm();
    },
    dispose() {
      cancel?.();
      cancel = null;
    },
  };
}
