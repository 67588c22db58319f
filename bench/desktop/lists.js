// Runs inside the desktop window's page (the test build's probe program):
// goes to the folder window.__benchList names in the local pane of an SFTP
// tab through the page's own controls, as a user types a path, and times
// what the user gets: the call's reply (the answer, or where its text comes
// from), the frame that first shows the folder's rows and the frame that
// shows its whole count. The main thread's longest stall is a 16 ms timer's
// lateness (WebKit gives no long-task entries). Reports
// "figures {reply, firstRows, whole, longest, over100, longestAt, lastPiece}"
// (ms, from the Enter for the reply, from the reply for the rest; lastPiece
// only when the text came over the socket).
(() => {
  const { bridge, call, report, sleep, until, typeLocalPath } = window.__probe;
  const target = window.__benchList;
  const tap = { replies: [], late: [], released: [] };
  // The page gives each of the text's pieces back once taken (no terminal
  // runs here): the last time is the text's last byte, over the socket.
  const release = bridge.release;
  bridge.release = (frame) => {
    tap.released.push(performance.now());
    return release(frame);
  };
  // The page's calls go through this post: the reply's arrival is timed here.
  const post = bridge.post;
  bridge.post = (message) => {
    const reply = post(message);
    if (message.cmd === "local_list_dir" && message.args?.path === target.folder)
      reply.then(() => tap.replies.push(performance.now()));
    return reply;
  };
  window.addEventListener("load", async () => {
    try {
      const { pane, input } = await typeLocalPath(target.folder);
      await sleep(500);
      // Frames: each one's time, whether a listed row shows, and the count shown.
      const frames = [];
      let recording = true;
      const frame = () => {
        if (!recording) return;
        const list = pane.querySelector(".sftp-list");
        const row = pane.querySelector("tr.sftp-row .entry-name");
        frames.push({
          at: performance.now(),
          rows: !!row && row.textContent.startsWith("listed-"),
          count: list ? Number(list.getAttribute("aria-rowcount")) - 1 : 0,
        });
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let last = performance.now();
      const timer = setInterval(() => {
        const now = performance.now();
        tap.late.push({ at: now, late: now - last - 16 });
        last = now;
      }, 16);
      const entered = performance.now();
      input.form.requestSubmit();
      await until("whole listing", () => frames.some((f) => f.count >= target.count), 1800000);
      await sleep(300);
      recording = false;
      clearInterval(timer);
      const reply = tap.replies.at(-1);
      const firstRows = frames.find((f) => f.at >= reply && f.rows);
      const whole = frames.find((f) => f.count >= target.count);
      const stalls = tap.late.filter((l) => l.at >= reply && l.at - l.late <= whole.at + 16);
      const late = stalls.map((l) => l.late);
      const worst = stalls.reduce((a, b) => (b.late > a.late ? b : a), { at: reply, late: 0 });
      const figures = {
        reply: Math.round(reply - entered),
        firstRows: Math.round(firstRows.at - reply),
        whole: Math.round(whole.at - reply),
        longest: Math.round(Math.max(0, ...late)),
        over100: late.filter((l) => l > 100).length,
        // When the longest stall ended, from the reply.
        longestAt: Math.round(worst.at - reply),
        lastPiece: tap.released.length ? Math.round(tap.released.at(-1) - reply) : undefined,
      };
      await report(`figures ${JSON.stringify(figures)}`);
    } catch (e) {
      await report(`error ${e}`);
    }
    await call("test_close_window");
  });
})();
