// Runs inside the desktop window's page (the test build's probe program):
// goes to the folder window.__benchList names through the page's own
// controls, as a user types a path: in a remote pane of an SFTP tab on a
// host saved on the server it names, or in the tab's local pane (its
// `side`). Times what the user gets from the Enter: the frame that first shows
// the folder's rows sorted (its whole count, its first name first), and the
// main thread's longest stall meanwhile (a 16 ms
// timer's lateness: WebKit gives no long-task entries); then a scroll step
// to the frame with the new rows and a click on a row to the frame that
// shows it selected, each dispatched in the page. Reports "figures {...}" (ms).
(() => {
  const { call, report, sleep, until, shown, openRemotePane } = window.__probe;
  const target = window.__benchList;
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  /** Types `text` into the pane's path box and submits it; answers the Enter's time. */
  const typePath = async (pane, text) => {
    (await until("path button", () => pane.querySelector("button[title='Type a path']"))).click();
    const input = await until("path field", () => pane.querySelector(".path-form input"));
    // The field is React's: its value goes through the element's own setter.
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    const entered = performance.now();
    input.form.requestSubmit();
    return entered;
  };

  /** The pane's list once its first row is `name` and it counts `count` rows. */
  const listed = (pane, count, name) => {
    const list = pane.querySelector(".sftp-list");
    const first = pane.querySelector("tr.sftp-row .entry-name");
    return Number(list?.getAttribute("aria-rowcount")) - 1 === count && first?.textContent === name;
  };

  /** What the pane says once every entry has come, before they are in order. */
  const everyOne = `loading… ${target.count.toLocaleString("en-US")}`;

  /** The folder listed in `pane`, then a scroll step and a click, each timed to its frame. */
  const measure = async (pane) => {
    // A small folder first, as a user's first folder is.
    await typePath(pane, target.small);
    const said = () => pane.querySelector(".pane-error")?.textContent ?? "no error shown";
    await until("the small folder", () => listed(pane, 20, target.first)).catch((e) => {
      throw new Error(`${e} (${said()})`);
    });
    await sleep(500);
    const frames = [];
    let recording = true;
    // A step waiting for its frame: the first frame from `start` on whose
    // `field` is `value` (`same`) or is not (`!same`). Plain data the frame
    // recorder compares: a predicate made in each step of a loop below read
    // an earlier step's values in WebKit once the loop had run a while,
    // giving times from before the step.
    let waiting = null;
    const frame = () => {
      if (!recording) return;
      const row = pane.querySelector("tr.sftp-row");
      const f = {
        time: performance.now(),
        counted: pane.querySelector(".sftp-loading")?.textContent === everyOne,
        sorted: listed(pane, target.count, target.first),
        first: row ? Number(row.getAttribute("aria-rowindex")) : -1,
        selected: Number(pane.querySelector("tr.sftp-row.selected")?.getAttribute("aria-rowindex") ?? -1),
      };
      frames.push(f);
      if (waiting && f.time >= waiting.start && (f[waiting.field] === waiting.value) === waiting.same) {
        waiting.answer(f.time - waiting.start);
        waiting = null;
      }
      requestAnimationFrame(frame);
    };
    /** Does `act` and answers the time to the frame `wait` describes ({what, field, value, same}). */
    const toFrame = (wait, act) =>
      new Promise((resolve, reject) => {
        const bound = setTimeout(() => reject(new Error(`no frame with ${wait.what}`)), 10000);
        const answer = (ms) => (clearTimeout(bound), resolve(ms));
        waiting = { ...wait, start: performance.now(), answer };
        act();
      });
    requestAnimationFrame(frame);
    const late = [];
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      late.push({ time: now, late: now - last - 16 });
      last = now;
    }, 16);
    const entered = await typePath(pane, target.folder);
    await until("the first rows sorted", () => frames.some((f) => f.sorted), 1800000);
    await sleep(300);
    clearInterval(timer);
    const drawn = frames.find((f) => f.sorted);
    const counted = frames.find((f) => f.counted);
    const stalls = late.filter((l) => l.time - l.late >= entered && l.time - l.late <= drawn.time + 16).map((l) => l.late);
    const figures = {
      firstRows: Math.round(drawn.time - entered),
      // The loading line's count reached the whole (it is told every 250 ms).
      counted: counted ? Math.round(counted.time - entered) : undefined,
      longest: Math.round(Math.max(0, ...stalls)),
      over: stalls.filter((l) => l > target.taskTarget).length,
    };

    // Scroll steps: each to the frame whose first row drawn is another.
    const list = pane.querySelector(".sftp-list");
    const scrolls = [];
    for (let i = 0; i < 20; i++) {
      const before = { what: "the new rows", field: "first", value: frames[frames.length - 1].first, same: false };
      scrolls.push(await toFrame(before, () => (list.scrollTop += 1200)));
      await sleep(50);
    }
    // Clicks on rows in sight: each to the frame that shows it selected.
    const clicks = [];
    for (let i = 0; i < 20; i++) {
      const rows = [...pane.querySelectorAll("tr.sftp-row:not(.selected)")].filter((r) => {
        const b = r.getBoundingClientRect();
        const box = list.getBoundingClientRect();
        return b.top >= box.top + 40 && b.bottom <= box.bottom;
      });
      const row = rows[i % rows.length];
      const place = Number(row.getAttribute("aria-rowindex"));
      const selected = { what: "the row selected", field: "selected", value: place, same: true };
      clicks.push(await toFrame(selected, () => row.click()));
      await sleep(50);
    }
    recording = false;
    return {
      ...figures,
      scroll: Math.round(median(scrolls)),
      scrollMax: Math.round(Math.max(...scrolls)),
      click: Math.round(median(clicks)),
      clickMax: Math.round(Math.max(...clicks)),
    };
  };

  window.addEventListener("load", async () => {
    try {
      const left = await openRemotePane(target.host);
      const pane = target.side === "remote" ? left : await until("local pane", () => shown('[data-sftp-pane="right"]'));
      await report(`figures ${JSON.stringify(await measure(pane))}`);
    } catch (e) {
      await report(`error ${e}`);
    }
    await call("test_close_window");
  });
})();
