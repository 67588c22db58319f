// Runs inside the desktop window's page (the test build's probe program):
// connects a terminal through the page's own find box to the sshd that
// window.__benchTarget names (as its user without a password), has the shell
// run `cat > FOLDER/NAME`, puts `repeat` blocks of 1,000,000 bytes (lines of
// 99 characters) on the clipboard double and pastes them with the terminal's
// shortcut, as a user does. Reports "ready" once `cat` runs and the text is
// on the clipboard, "paste" just before the key, and once the file holds
// every byte "done READ SEND IDLE": the longest the page's main thread went
// without running a 5 ms timer (WebKit has no trace of its tasks), in ms,
// while the clipboard's text came (until the page sent its first piece of
// input), while the input went, and in 3 s with nothing moving before.
(() => {
  const { bridge, call, report, sleep, catIntoFile, localFileSize, pasteLines, pasteInTerminal } =
    window.__probe;
  const target = window.__benchTarget;
  const fileSize = () => localFileSize(target.folder, target.name);
  // The first input frame marks the end of the clipboard's read.
  let sending = false;
  const sendInput = bridge.sendInput;
  bridge.sendInput = (frame) => {
    sending = true;
    return sendInput(frame);
  };
  window.addEventListener("load", async () => {
    try {
      await catIntoFile(target);
      const text = pasteLines(10000);
      const set = await call("test_clipboard", { text, repeat: target.repeat });
      if (set.err) throw new Error(set.err);
      const size = text.length * target.repeat;
      await report("ready");
      const gaps = { idle: 0, read: 0, send: 0 };
      let phase = "idle";
      let last = performance.now();
      const watch = setInterval(() => {
        const now = performance.now();
        if (phase === "read" && sending) phase = "send";
        gaps[phase] = Math.max(gaps[phase], now - last - 5);
        last = now;
      }, 5);
      // The same with nothing moving, as the scale of what the machine's load adds.
      await sleep(3000);
      phase = "read";
      await report("paste");
      await pasteInTerminal();
      for (let i = 0; i < 6000 && (await fileSize()) < size; i++) await sleep(200);
      clearInterval(watch);
      await report(`done ${gaps.read.toFixed(0)} ${gaps.send.toFixed(0)} ${gaps.idle.toFixed(0)}`);
    } catch (e) {
      await report(`error ${e}`);
    }
    await call("test_close_window");
  });
})();
