// Plain TCP on loopback for the forwarding tests: an echo listener of the
// test's own, free ports, and clients that talk through a forward.
import net from "node:net";

/**
 * An echo server on 127.0.0.1 and a free port.
 * @returns {Promise<{ port: number, close(): Promise<void> }>}
 */
export async function startEcho() {
  /** @type {Set<net.Socket>} */
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    socket.pipe(socket);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const address = /** @type {net.AddressInfo} */ (server.address());
  return {
    port: address.port,
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };
}

/** A port of 127.0.0.1 that nothing listens on just now. */
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {net.AddressInfo} */ (server.address());
  await new Promise((resolve) => server.close(() => resolve(undefined)));
  return port;
}

/**
 * Sends text to 127.0.0.1:port and answers what came back once as much as was
 * sent has arrived (an echo), or fails.
 * @param {number} port
 * @param {string} text
 * @param {number} [timeoutMs]
 * @returns {Promise<string>}
 */
export function echoThrough(port, text, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let received = "";
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no echo through port ${port} in time; got ${JSON.stringify(received)}`));
    }, timeoutMs);
    socket.setEncoding("utf8");
    socket.on("connect", () => socket.write(text));
    socket.on("data", (d) => {
      received += String(d);
      if (received.length >= text.length) {
        clearTimeout(timer);
        socket.end();
        resolve(received);
      }
    });
    socket.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    socket.on("close", () => {
      clearTimeout(timer);
      if (received.length < text.length) reject(new Error(`port ${port} closed after ${JSON.stringify(received)}`));
    });
  });
}

/**
 * Whether a connection to 127.0.0.1:port is refused.
 * @param {number} port
 * @returns {Promise<boolean>}
 */
export function refuses(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(false);
    });
    socket.on("error", (e) => resolve(/** @type {NodeJS.ErrnoException} */ (e).code === "ECONNREFUSED"));
  });
}
