// Runs inside the desktop window's page (the test build's probe program):
// a terminal session to the sshd that window.__benchTarget names runs
// `cat`, and a byte every `gapMs` goes to it as the page's input frame
// through the extension's socket, as the page's bridge sends it. Reports
// "echo MS MS ...": each byte from handing its frame over to the data
// frame that holds its echo, taken as the page's bridge takes it.
(() => {
  const { bridge, call, report, sleep, receive } = window.__probe;
  const target = window.__benchTarget;
  let want = -1;
  let echoed = null;
  let lastData = performance.now();
  window.addEventListener("load", async () => {
    receive((bytes) => {
      lastData = performance.now();
      if (want >= 0 && bytes.includes(want)) {
        want = -1;
        echoed?.(performance.now());
      }
    });
    try {
      await bridge.post({ listen: "host-key-prompt" });
      const request = { host: "127.0.0.1", port: target.port, username: target.user, password: null,
                        keyPath: target.key, keyPassphrase: null };
      const id = (await call("ssh_connect", { windowLabel: bridge.label, request })).ok;
      await bridge.post({ listen: `ssh-data:${id}` });
      // The page's input frame: [1][session id: 8 bytes LE][bytes].
      const send = (bytes) => {
        const frame = new Uint8Array(9 + bytes.length);
        frame[0] = 1;
        new DataView(frame.buffer).setUint32(1, id, true);
        frame.set(bytes, 9);
        if (!bridge.sendInput(frame)) throw new Error("the extension took no input");
      };
      send(new TextEncoder().encode("exec cat\n"));
      // The banner and the prompt first; then nothing else moves.
      while (performance.now() - lastData < 500) await sleep(100);
      const ms = [];
      for (let i = 0; i < target.count; i++) {
        const c = 97 + (i % 26);
        const arrived = new Promise((resolve) => (echoed = resolve));
        want = c;
        const sent = performance.now();
        send(new Uint8Array([c]));
        ms.push((await arrived) - sent);
        await sleep(target.gapMs);
      }
      await report(`echo ${ms.map((v) => v.toFixed(3)).join(" ")}`);
    } catch (e) {
      await report(`error ${e}`);
    }
    await call("test_close_window");
  });
})();
