// When a terminal is fitted to a container whose size changes: once, after
// the changes stop and the page's layout transitions have ended.
import { describe, expect, it } from "vitest";
import { settleMostMs, settleQuietMs, settler, TransitionWatch } from "./settle";

/** A clock whose timers run when it is moved on. */
function fakeClock() {
  let now = 0;
  let timers: { at: number; fn: () => void }[] = [];
  return {
    now: () => now,
    later: (fn: () => void, ms: number) => {
      const t = { at: now + ms, fn };
      timers.push(t);
      return () => {
        timers = timers.filter((x) => x !== t);
      };
    },
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = end;
    },
  };
}

/** The settler over a fake clock; `steps` are [ms to wait, what happens]. */
function run(steps: [number, "change" | "transition starts" | "transition ends" | "nothing"][]) {
  const clock = fakeClock();
  let busy = false;
  const fits: number[] = [];
  const s = settler(() => fits.push(clock.now()), { ...clock, busy: () => busy });
  for (const [wait, what] of steps) {
    clock.advance(wait);
    if (what === "change") s.changed();
    if (what === "transition starts") busy = true;
    if (what === "transition ends") busy = false;
  }
  clock.advance(10 * settleMostMs);
  return fits;
}

const frames = (n: number): [number, "change"][] => Array.from({ length: n }, () => [16, "change"]);

describe("settler", () => {
  it.each<[string, Parameters<typeof run>[0], number[]]>([
    ["one change fits once, after the quiet time", [[0, "change"]], [settleQuietMs]],
    ["a change per frame fits once, after the last", frames(10), [160 + settleQuietMs]],
    ["two squeezes apart fit once each", [...frames(3), [1000, "change"]], [48 + settleQuietMs, 1048 + settleQuietMs]],
    [
      "changes during a transition wait for its end, however slow its frames",
      [
        [0, "transition starts"],
        [0, "change"],
        [400, "change"],
        [400, "change"],
        [100, "transition ends"],
      ],
      [800 + settleQuietMs],
    ],
    [
      "a transition whose end never comes holds the fit at most so long",
      [
        [0, "transition starts"],
        [0, "change"],
      ],
      [Math.ceil(settleMostMs / settleQuietMs) * settleQuietMs],
    ],
    [
      "a transition without a change of size fits nothing",
      [
        [0, "transition starts"],
        [300, "transition ends"],
      ],
      [],
    ],
  ])("%s", (_what, steps, fits) => {
    expect(run(steps)).toEqual(fits);
  });

  it("fits at once a size that has kept changing for longer than the most", () => {
    const fits = run(frames(Math.ceil(settleMostMs / 16) + 2));
    // The first change came at 16 ms; the fit comes with the first change past the most.
    expect(fits[0]).toBe(Math.ceil((16 + settleMostMs) / 16) * 16);
  });
});

describe("TransitionWatch", () => {
  /** The watch over a stand-in document that records its listeners. */
  function watch() {
    const listeners = new Map<string, (e: Event) => void>();
    const w = new TransitionWatch({
      addEventListener: (type: string, fn: (e: Event) => void) => listeners.set(type, fn),
    } as Pick<Document, "addEventListener">);
    const fire = (type: string, target: object, propertyName: string) =>
      listeners.get(type)!({ target, propertyName } as unknown as Event);
    return { w, fire };
  }

  it("is busy while a transition of a size runs, on any element, until each ends or is cancelled", () => {
    const { w, fire } = watch();
    const panel = {};
    const sidebar = {};
    fire("transitionrun", panel, "width");
    fire("transitionrun", sidebar, "flex-basis");
    expect(w.busy).toBe(true);
    fire("transitionend", panel, "width");
    expect(w.busy).toBe(true);
    fire("transitioncancel", sidebar, "flex-basis");
    expect(w.busy).toBe(false);
  });

  it.each(["transform", "opacity", "background-color", "visibility"])("leaves aside a transition of %s", (prop) => {
    const { w, fire } = watch();
    fire("transitionrun", {}, prop);
    expect(w.busy).toBe(false);
  });
});
