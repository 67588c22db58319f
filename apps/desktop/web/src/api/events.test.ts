// The typed event subscriptions against the one event list that the back end's
// event names are checked against too, and the rule that only this folder
// names an event.
import { describe, expect, it } from "vitest";
import listText from "../../../events.json?raw";
import type { EventHandler, Unlisten } from "./transport/bridge";
import { eventSubscriptions, type Listen } from "./events";

interface ListedEvent {
  name: string;
  payload: string;
}

const eventList = JSON.parse(listText) as ListedEvent[];
const sessionId = 42;

type Subscribe = (...params: unknown[]) => Promise<Unlisten>;

/** The names each typed subscription listens to, called with a session id where it takes one. */
function listenedBy(make: (listen: Listen) => Record<string, Subscribe>): Map<string, string[]> {
  let names: string[] = [];
  const record: Listen = (name: string) => {
    names.push(name);
    return Promise.resolve(() => {});
  };
  const listened = new Map<string, string[]>();
  for (const [fnName, fn] of Object.entries(make(record))) {
    names = [];
    const params = fn.length === 2 ? [sessionId, () => {}] : [() => {}];
    void fn(...params);
    listened.set(fnName, names);
  }
  return listened;
}

/** Every way the subscriptions disagree with the list, as readable lines. */
function listFaults(listened: Map<string, string[]>, list: ListedEvent[]): string[] {
  const faults: string[] = [];
  const expected = new Map(list.map((e) => [e.name.replace("{sessionId}", String(sessionId)), e.name]));
  const subscribersOf = new Map<string, string[]>();
  for (const [fn, names] of listened) {
    if (names.length !== 1) {
      faults.push(`${fn} listens to ${names.length} events, not one`);
      continue;
    }
    const listedName = expected.get(names[0]);
    if (!listedName) {
      faults.push(`${fn} listens to ${names[0]}, which the event list lacks`);
      continue;
    }
    subscribersOf.set(listedName, [...(subscribersOf.get(listedName) ?? []), fn]);
  }
  for (const { name } of list) {
    const fns = subscribersOf.get(name) ?? [];
    if (fns.length === 0) faults.push(`${name} has no typed subscription`);
    if (fns.length > 1) faults.push(`${name} has several typed subscriptions: ${fns.join(", ")}`);
  }
  return faults;
}

describe("typed events", () => {
  const subscriptions = (listen: Listen) => eventSubscriptions(listen) as unknown as Record<string, Subscribe>;

  it("match the event list: one subscription per event, under its listed name", () => {
    expect(listFaults(listenedBy(subscriptions), eventList)).toEqual([]);
  });

  const plant = (extra: Record<string, Subscribe>) => (listen: Listen) => ({ ...subscriptions(listen), ...extra });

  it.each<[string, (listen: Listen) => Record<string, Subscribe>, string]>([
    [
      "a subscription that listens to nothing",
      plant({ bogus: () => Promise.resolve(() => {}) }),
      "bogus listens to 0 events, not one",
    ],
    [
      "an event name the list lacks",
      (listen) => plant({ bogus: (h) => listen("sync-pushed", h as EventHandler) })(listen),
      "bogus listens to sync-pushed, which the event list lacks",
    ],
    [
      "a second subscription to one event",
      (listen) => plant({ bogus: (h) => listen("sync-pulled", h as EventHandler) })(listen),
      "sync-pulled has several typed subscriptions: syncPulled, bogus",
    ],
    [
      "an event without a subscription",
      (listen) => {
        const rest: Record<string, Subscribe> = { ...subscriptions(listen) };
        delete rest.hostKeyPrompt;
        return rest;
      },
      "host-key-prompt has no typed subscription",
    ],
  ])("catch %s", (_what, make, fault) => {
    expect(listFaults(listenedBy(make), eventList)).toContain(fault);
  });
});

/** The fixed part of each listed name: a session's events are matched by what comes before the id. */
const eventNames = eventList.map((e) => {
  const at = e.name.indexOf("{");
  return at < 0 ? { text: e.name, prefix: false } : { text: e.name.slice(0, at), prefix: true };
});

/**
 * The code without what names CSS classes: the values of `className`
 * attributes (a literal, or an expression in braces) and the arguments of
 * `classList` calls. A class may share its text with an event ("forward-status").
 */
function withoutClassNames(code: string): string {
  let out = code.replace(/className=(["'])[^"']*\1/g, "").replace(/classList\.\w+\([^)]*\)/g, "");
  for (let at = out.indexOf("className={"); at >= 0; at = out.indexOf("className={", at)) {
    let depth = 0;
    let end = at + "className=".length;
    for (; end < out.length; end++) {
      if (out[end] === "{") depth++;
      else if (out[end] === "}" && --depth === 0) break;
    }
    out = out.slice(0, at) + out.slice(end + 1);
  }
  return out;
}

/** The event names a module outside api/ writes as string literals (comments and class names left aside). */
function outsideEventFaults(text: string): string[] {
  const code = withoutClassNames(text.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, ""));
  const faults: string[] = [];
  for (const m of code.matchAll(/(["'`])((?:(?!\1)[^\\\n]|\\.)*)\1/g)) {
    for (const { text: name, prefix } of eventNames) {
      if (prefix ? m[2].startsWith(name) : m[2] === name) faults.push(`names the event ${name}`);
    }
  }
  return faults;
}

describe("events outside api/", () => {
  const sources = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
  const outside = Object.entries(sources).filter(([path]) => !path.startsWith("/src/api/") && !path.includes(".test."));

  it("are followed only through the typed subscriptions", () => {
    expect(outside.length).toBeGreaterThan(20);
    const faults = outside.flatMap(([path, text]) => outsideEventFaults(text).map((f) => `${path} ${f}`));
    expect(faults).toEqual([]);
  });

  it.each([
    ['useEvent("sync-pulled", () => refreshLists());', "names the event sync-pulled"],
    ["const sub = listen('host-key-prompt', onPrompt);", "names the event host-key-prompt"],
    ["listen(`ssh-data:${sessionId}`, onData);", "names the event ssh-data:"],
    ['const name = "sftp-progress:" + id;', "names the event sftp-progress:"],
    ['const cls = "forward-status";\n<span className={cls} />', "names the event forward-status"],
    ['<span className={`x ${a}`} onClick={() => listen("forward-status", h)} />', "names the event forward-status"],
  ])("catch %s", (line, fault) => {
    expect(outsideEventFaults(line)).toContain(fault);
  });

  it.each([
    '<div className="forward-status" />',
    '<div className={running ? "forward-status running" : "forward-status"} title={`port ${p}`} />',
    "<div className={cls({ 'forward-status': true })} />",
    'el.classList.toggle("forward-status", on);',
  ])("take a CSS class for no event: %s", (line) => {
    expect(outsideEventFaults(line)).toEqual([]);
  });
});

describe("a session's progress events", () => {
  const good = { direction: "download", transferred: 1, total: 2, done: false, error: null };

  /** What the typed subscription hands on of one payload. */
  function handedOn(payload: unknown): unknown[] {
    const got: unknown[] = [];
    const listen: Listen = (_name, handler) => {
      handler({ event: `sftp-progress:${sessionId}`, payload });
      return Promise.resolve(() => {});
    };
    void eventSubscriptions(listen).sftpProgress(sessionId, (p) => got.push(p));
    return got;
  }

  it("hand on a payload of the listed shape as it is", () => {
    expect(handedOn(good)).toEqual([good]);
    expect(handedOn({ ...good, done: true, error: "io error: x" })).toEqual([
      { ...good, done: true, error: "io error: x" },
    ]);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a text", "done"],
    ["only some members", { done: true }],
    ["a final event whose error is no text", { ...good, done: true, error: 5 }],
    ["a count that is no number", { ...good, transferred: "1" }],
    ["no direction", { ...good, direction: undefined }],
  ])("never hand on %s", (_what, payload) => {
    expect(handedOn(payload)).toEqual([]);
  });
});
