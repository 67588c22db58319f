// The typed commands against the one command list that the back end's command
// table is checked against too, and the rule that only this folder calls them.
import { describe, expect, it } from "vitest";
import listText from "../../../commands.json?raw";
import { createApi, type Invoke } from ".";

interface ListedCommand {
  name: string;
  args: Record<string, string>;
  /** False for a command the page has no use for (the application's identity, read by the window's probe). */
  page?: boolean;
}

const commandList = JSON.parse(listText) as ListedCommand[];

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** What one typed function sent when called with a marker per parameter. */
interface Sent {
  wrapper: string;
  markers: object[];
  calls: Call[];
}

type Family = Record<string, (...params: unknown[]) => unknown>;

/** Calls every function of the api that `make` builds over a recording invoke. */
function sentBy(make: (invoke: Invoke) => Record<string, object>): Sent[] {
  let calls: Call[] = [];
  const record = <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    calls.push({ cmd, args });
    return Promise.resolve(null as T);
  };
  const sent: Sent[] = [];
  for (const [familyName, family] of Object.entries(make(record))) {
    for (const [name, fn] of Object.entries(family as Family)) {
      calls = [];
      const markers = Array.from({ length: fn.length }, (_, i) => ({ parameter: i }));
      // The fake answers null to every call: what a function makes of that is no matter here.
      Promise.resolve(fn(...markers)).catch(() => {});
      sent.push({ wrapper: `${familyName}.${name}`, markers, calls });
    }
  }
  return sent;
}

/** Every way the typed functions disagree with the list, as readable lines. */
function listFaults(sent: Sent[], list: ListedCommand[]): string[] {
  const faults: string[] = [];
  const byName = new Map(list.map((c) => [c.name, c]));
  const wrappersOf = new Map<string, string[]>();
  for (const { wrapper, markers, calls } of sent) {
    if (calls.length !== 1) {
      faults.push(`${wrapper} sends ${calls.length} commands, not one`);
      continue;
    }
    const { cmd, args } = calls[0];
    const listed = byName.get(cmd);
    if (!listed) {
      faults.push(`${wrapper} calls ${cmd}, which the command list lacks`);
      continue;
    }
    wrappersOf.set(cmd, [...(wrappersOf.get(cmd) ?? []), wrapper]);
    const names = Object.keys(listed.args);
    const keys = Object.keys(args);
    if (keys.join() !== names.join()) {
      faults.push(`${wrapper} sends {${keys.join(", ")}}; ${cmd} takes {${names.join(", ")}}`);
      continue;
    }
    if (markers.length !== names.length) {
      faults.push(`${wrapper} takes ${markers.length} parameters for the ${names.length} arguments of ${cmd}`);
      continue;
    }
    names.forEach((name, i) => {
      if (args[name] !== markers[i]) faults.push(`${wrapper}: parameter ${i + 1} is not sent as ${name}`);
    });
  }
  for (const { name, page } of list) {
    const wrappers = wrappersOf.get(name) ?? [];
    if (page === false) {
      if (wrappers.length > 0) faults.push(`${name} is not for the page, but ${wrappers.join(", ")} calls it`);
      continue;
    }
    if (wrappers.length === 0) faults.push(`${name} has no typed function`);
    if (wrappers.length > 1) faults.push(`${name} has several typed functions: ${wrappers.join(", ")}`);
  }
  return faults;
}

describe("typed commands", () => {
  it("match the command list: one function per command, its arguments named and ordered as listed", () => {
    expect(listFaults(sentBy(createApi), commandList)).toEqual([]);
  });

  const plant = (family: Family) => (invoke: Invoke) => ({ ...createApi(invoke), planted: family });
  const without = (family: "vault", name: string) => (invoke: Invoke) => {
    const api = createApi(invoke);
    const rest: Record<string, unknown> = { ...api[family] };
    delete rest[name];
    return { ...api, [family]: rest };
  };

  it.each<[string, (invoke: Invoke) => Record<string, object>, string]>([
    ["a function that sends nothing", plant({ bogus: () => null }), "planted.bogus sends 0 commands, not one"],
    [
      "a command name the list lacks",
      (invoke) => plant({ bogus: (id) => invoke("vault_delete_hosts", { id }) })(invoke),
      "planted.bogus calls vault_delete_hosts, which the command list lacks",
    ],
    [
      "another argument name",
      (invoke) => plant({ bogus: (sessionId) => invoke("sftp_home_dir", { session: sessionId }) })(invoke),
      "planted.bogus sends {session}; sftp_home_dir takes {sessionId}",
    ],
    [
      "arguments in another order",
      (invoke) => plant({ bogus: (from, to) => invoke("local_copy", { to, from }) })(invoke),
      "planted.bogus sends {to, from}; local_copy takes {from, to}",
    ],
    [
      "parameters swapped",
      (invoke) => plant({ bogus: (from, to) => invoke("local_rename", { from: to, to: from }) })(invoke),
      "planted.bogus: parameter 1 is not sent as from",
    ],
    ["a command without a function", without("vault", "deleteHost"), "vault_delete_host has no typed function"],
    [
      "a plugin's command with another argument name",
      (invoke) => plant({ bogus: (url) => invoke("plugin:opener|open_url", { link: url }) })(invoke),
      "planted.bogus sends {link}; plugin:opener|open_url takes {url}",
    ],
    [
      "a plugin's command the list lacks",
      (invoke) => plant({ bogus: () => invoke("plugin:window|set_title", {}) })(invoke),
      "planted.bogus calls plugin:window|set_title, which the command list lacks",
    ],
    [
      "a command that is not for the page",
      (invoke) => plant({ bogus: () => invoke("plugin:app|version", {}) })(invoke),
      "plugin:app|version is not for the page, but planted.bogus calls it",
    ],
  ])("catch %s", (_what, make, fault) => {
    expect(listFaults(sentBy(make), commandList)).toContain(fault);
  });
});

const commandNames = new Set(commandList.map((c) => c.name));

/** Lines of a module outside api/ that reach the application without the typed commands. */
function outsideCallFaults(text: string): string[] {
  const faults: string[] = [];
  for (const m of text.matchAll(/from\s+["']([^"']+)["']/g)) {
    if (/(^|\/)bridge$/.test(m[1])) faults.push(`imports ${m[1]}`);
  }
  if (/\binvoke\s*[<(]/.test(text)) faults.push("calls invoke");
  for (const m of text.matchAll(/["'`]([a-z_]+|plugin:[^"'`]*)["'`]/g)) {
    if (commandNames.has(m[1]) || m[1].startsWith("plugin:")) faults.push(`names the command ${m[1]}`);
  }
  return faults;
}

describe("commands outside api/", () => {
  const sources = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });
  const outside = Object.entries(sources).filter(([path]) => !path.startsWith("/src/api/") && !path.includes(".test."));

  it("are called only through the typed functions", () => {
    expect(outside.length).toBeGreaterThan(20);
    const faults = outside.flatMap(([path, text]) => outsideCallFaults(text).map((f) => `${path} ${f}`));
    expect(faults).toEqual([]);
  });

  it.each([
    ['import { invoke } from "../api/transport/bridge";', "imports ../api/transport/bridge"],
    ['await invoke<number>("ssh_connect", { windowLabel, request });', "calls invoke"],
    [
      'const disconnect = (id: number) => deps.call("ssh_disconnect", { sessionId: id });',
      "names the command ssh_disconnect",
    ],
    ['const path = await open("plugin:dialog|open", {});', "names the command plugin:dialog|open"],
  ])("catch %s", (line, fault) => {
    expect(outsideCallFaults(line)).toContain(fault);
  });
});
