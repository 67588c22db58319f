// Runs inside the desktop window's page (the test build's probe program):
// a terminal session to the sshd that window.__benchTarget names runs
// `cat FILE` and its output is taken as the page's bridge takes it (binary
// frames over the extension's socket, or base64 events without it,
// acknowledged as the window asks: probe_helpers.js). Reports "start" before connecting and
// "done BYTES SECONDS" once the session has closed, so that the benchmark
// reads the program's CPU time at both.
(() => {
  const { bridge, call, report, sleep, receive } = window.__probe;
  const target = window.__benchTarget;
  let bytes = 0;
  let closed = false;
  window.addEventListener("load", async () => {
    receive(
      (taken) => {
        bytes += taken.length;
      },
      (m) => {
        if (m.event.startsWith("ssh-event:") && m.payload === "closed") closed = true;
      },
    );
    try {
      await bridge.post({ listen: "host-key-prompt" });
      await report("start");
      const began = performance.now();
      const request = { host: "127.0.0.1", port: target.port, username: target.user, password: null,
                        keyPath: target.key, keyPassphrase: null };
      const connected = await call("ssh_connect", { windowLabel: bridge.label, request });
      const id = connected.ok;
      await bridge.post({ listen: `ssh-data:${id}` });
      await bridge.post({ listen: `ssh-event:${id}` });
      const line = `exec cat ${target.file}\n`;
      await call("ssh_write", { sessionId: id, data: Array.from(new TextEncoder().encode(line)) });
      while (!closed) await sleep(5);
      const seconds = (performance.now() - began) / 1000;
      await report(`done ${bytes} ${seconds}`);
    } catch (e) {
      await report(`error ${e}`);
    }
    await sleep(200);
    await call("test_close_window");
  });
})();
