// What the page benches do through the quiet pipe's session on the page
// (quiet_chromium.mjs): the shown terminal's text, a command typed into it,
// and the page's main-thread tasks from the browser's trace.

export const pause = (t) => new Promise((r) => setTimeout(r, t));

/** The shown terminal's text, row by row. */
export const screenText = (session) =>
  session.evaluate(`(() => {
    const rows = [...document.querySelectorAll(".pane .xterm-rows")].find((el) => el.offsetParent !== null);
    return rows ? [...rows.children].map((r) => (r.textContent ?? "").replace(/\\u00a0/g, " ").trimEnd()).join("\\n") : "";
  })()`);

export async function waitForPrompt(session, limitMs) {
  for (const end = Date.now() + limitMs; Date.now() < end; await pause(50))
    if (/\$$/.test((await screenText(session)).trimEnd())) return;
  throw new Error("no prompt");
}

export async function runCommand(session, line) {
  await session.type(line);
  await session.press("Enter");
}

/**
 * Records the browser's trace from now until the answered function is called;
 * that answers the tasks of the page's main thread meanwhile, each as its
 * time (`wall`) and the time the thread ran in it (`cpu`), in ms. A busy
 * machine lengthens the first without the second. Tasks before a mark the
 * page sets once the trace runs are left out: starting a trace costs the
 * page a long task of its own.
 */
export async function traceMainThread(browser, session) {
  const events = [];
  const stopCollecting = browser.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const categories = "disabled-by-default-devtools.timeline,devtools.timeline,blink.user_timing";
  await browser.send("Tracing.start", { categories, transferMode: "ReportEvents" });
  await session.evaluate(`performance.mark("bench-mark")`);
  return async () => {
    const complete = new Promise((resolve) => {
      const off = browser.on("Tracing.tracingComplete", () => (off(), resolve()));
    });
    await browser.send("Tracing.end");
    await complete;
    stopCollecting();
    const mains = new Set(
      events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
    );
    const mark = events.find((e) => e.name === "bench-mark");
    if (!mark) throw new Error("the trace holds no mark where it starts");
    const byThread = new Map();
    const inside = new Map(); // by thread, every timed event but the tasks
    for (const e of events) {
      const thread = `${e.pid}:${e.tid}`;
      if (e.ph !== "X" || !mains.has(thread) || e.ts < mark.ts) continue;
      if (e.name !== "RunTask") {
        if (!inside.has(thread)) inside.set(thread, []);
        inside.get(thread).push(e);
        continue;
      }
      if (!byThread.has(thread)) byThread.set(thread, []);
      byThread.get(thread).push({ wall: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000, ts: e.ts, thread, parts: [] });
    }
    // What held each task over 100 ms: its longest parts, by name (a script's by its function and file).
    for (const tasks of byThread.values())
      for (const t of tasks.filter((t) => t.wall > 100)) {
        const end = t.ts + t.wall * 1000;
        const within = (inside.get(t.thread) ?? []).filter((e) => e.ts >= t.ts && e.ts + e.dur <= end);
        t.parts = within
          .sort((a, b) => b.dur - a.dur)
          .slice(0, 4)
          .map((e) => {
            const f = e.args?.data;
            const what = f?.functionName || f?.url ? ` ${f.functionName ?? ""}@${(f.url ?? "").split("/").pop()}:${f.lineNumber ?? ""}` : "";
            return `${e.name}${what} ${(e.dur / 1000).toFixed(0)} ms (ran ${((e.tdur ?? e.dur) / 1000).toFixed(0)})`;
          });
      }
    // The page's renderer is the one that worked; a spare one idles.
    const busiest = (tasks) => tasks.reduce((sum, t) => sum + t.cpu, 0);
    return [...byThread.values()].sort((a, b) => busiest(b) - busiest(a))[0] ?? [];
  };
}
