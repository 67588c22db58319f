import { afterEach, describe, expect, it, vi } from "vitest";
import { Bridge, desktopCarrier, fromBase64, type BridgeEvent, type DesktopHost } from "./bridge";

function connected(label?: string) {
  const sent: object[] = [];
  const bridge = new Bridge();
  bridge.attach(
    {
      send: (m) => {
        sent.push(m);
        return Promise.resolve();
      },
    },
    label,
  );
  return { bridge, sent };
}

describe("bridge", () => {
  it("takes the window label from the first message or from the desktop host", async () => {
    const loop = connected();
    loop.bridge.receive({ window: "main-2" });
    await expect(loop.bridge.label).resolves.toBe("main-2");
    await expect(connected("main").bridge.label).resolves.toBe("main");
  });

  it("matches replies to calls, in or out of order, single or batched", async () => {
    const { bridge, sent } = connected("main");
    const a = bridge.invoke("ssh_resize", { sessionId: 1, cols: 80, rows: 24 });
    const b = bridge.invoke("vault_list_hosts");
    expect(sent).toEqual([
      { id: 1, cmd: "ssh_resize", args: { sessionId: 1, cols: 80, rows: 24 } },
      { id: 2, cmd: "vault_list_hosts", args: {} },
    ]);
    bridge.receive([
      { id: 2, ok: [] },
      { id: 1, err: "session not found: 1" },
    ]);
    await expect(b).resolves.toEqual([]);
    await expect(a).rejects.toBe("session not found: 1");
  });

  it("sends a name that is not UTF-8 back exactly as the application gave it", async () => {
    const { bridge, sent } = connected("main");
    const listed = bridge.invoke<{ path: string }[]>("local_list_dir", { path: "/d" });
    // As the transport reads the application's text.
    bridge.receive(JSON.parse(String.raw`{"id":1,"ok":[{"path":"/d/x\udcff.txt"},{"path":"/d/x\ufffd.txt"}]}`));
    const [byte, replacement] = (await listed).map((e) => e.path);
    expect(byte).toBe("/d/x\udcff.txt");
    expect(byte).not.toBe(replacement);
    void bridge.invoke("local_remove", { path: byte });
    expect(sent[1]).toEqual({ id: 2, cmd: "local_remove", args: { path: "/d/x\udcff.txt" } });
    // The transport's text holds the surrogate as its escape.
    expect(JSON.stringify(sent[1])).toBe(String.raw`{"id":2,"cmd":"local_remove","args":{"path":"/d/x\udcff.txt"}}`);
  });

  it("delivers events in order to every subscriber, and listens once per name", async () => {
    const { bridge, sent } = connected("main");
    const got: string[] = [];
    const un1 = await bridge.listen("ssh-data:1", (e: BridgeEvent) => got.push(`1:${JSON.stringify(e.payload)}`));
    const un2 = await bridge.listen("ssh-data:1", (e: BridgeEvent) => got.push(`2:${JSON.stringify(e.payload)}`));
    bridge.receive([
      { event: "ssh-data:1", payload: [104] },
      { event: "ssh-data:2", payload: [1] },
      { event: "ssh-data:1", payload: [105] },
    ]);
    expect(got).toEqual(["1:[104]", "2:[104]", "1:[105]", "2:[105]"]);
    un1();
    un1();
    expect(sent).toEqual([{ listen: "ssh-data:1" }]);
    un2();
    expect(sent).toEqual([{ listen: "ssh-data:1" }, { unlisten: "ssh-data:1" }]);
    bridge.receive({ event: "ssh-data:1", payload: [0] });
    expect(got).toHaveLength(4);
  });

  it("a handler that throws does not stop the others", async () => {
    const { bridge } = connected("main");
    const got: unknown[] = [];
    await bridge.listen("x", () => {
      throw new Error("boom");
    });
    await bridge.listen("x", (e) => got.push(e.payload));
    const log = console.error;
    console.error = () => {};
    bridge.receive({ event: "x", payload: 1 });
    console.error = log;
    expect(got).toEqual([1]);
  });

  it("fails waiting calls when the carrier closes", async () => {
    const { bridge } = connected("main");
    const call = bridge.invoke("ssh_connect", {});
    bridge.close("connection to the application closed");
    await expect(call).rejects.toBe("connection to the application closed");
  });
});

/** A binary frame as the loopback transport writes it: [name length][name][u32 LE count][bytes] per event. */
function frame(...events: [string, number[]][]): ArrayBuffer {
  const out: number[] = [];
  for (const [name, bytes] of events) {
    out.push(name.length, ...Array.from(name, (c) => c.charCodeAt(0)));
    const n = bytes.length;
    out.push(n & 0xff, (n >> 8) & 0xff, (n >> 16) & 0xff, n >>> 24, ...bytes);
  }
  return new Uint8Array(out).buffer;
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("bridge data events", () => {
  it("reads binary frames and the desktop's base64 form as bytes, in order with other events", async () => {
    const { bridge } = connected("main");
    const got: string[] = [];
    const show = (e: BridgeEvent) =>
      got.push(
        `${e.event}:${e.payload instanceof Uint8Array ? `bytes ${e.payload.join(",")}` : JSON.stringify(e.payload)}`,
      );
    await bridge.listen("ssh-data:7", show);
    await bridge.listen("ssh-event:7", show);
    bridge.receiveData(frame(["ssh-data:7", [104, 105]], ["ssh-data:8", [1]], ["ssh-data:7", []]));
    bridge.receive({ event: "ssh-event:7", payload: "eof" });
    bridge.receive([
      { event: "ssh-data:7", base64: "AP8K" },
      { event: "ssh-event:7", payload: "closed" },
    ]);
    expect(got).toEqual([
      "ssh-data:7:bytes 104,105",
      "ssh-data:7:bytes ",
      'ssh-event:7:"eof"',
      "ssh-data:7:bytes 0,255,10",
      'ssh-event:7:"closed"',
    ]);
  });

  it("decodes base64 of every tail length", () => {
    expect(Array.from(fromBase64(""))).toEqual([]);
    expect(Array.from(fromBase64("AA=="))).toEqual([0]);
    expect(Array.from(fromBase64("AAE="))).toEqual([0, 1]);
    expect(Array.from(fromBase64("AAEC"))).toEqual([0, 1, 2]);
    expect(Array.from(fromBase64("////"))).toEqual([255, 255, 255]);
  });

  it("acknowledges once every subscriber has processed the bytes, in one message per name and task", async () => {
    const { bridge, sent } = connected("main");
    let finish = () => {};
    const slow = new Promise<void>((resolve) => (finish = resolve));
    await bridge.listen("ssh-data:1", () => slow);
    await bridge.listen("ssh-data:1", () => {});
    await bridge.listen("ssh-data:2", () => {
      throw new Error("a failing handler still counts as done");
    });
    sent.length = 0;
    const log = console.error;
    console.error = () => {};
    bridge.receiveData(frame(["ssh-data:1", [1, 2, 3]], ["ssh-data:2", [4]], ["ssh-data:1", [5]], ["ssh-data:3", [6]]));
    console.error = log;
    await tick();
    expect(sent).toEqual([{ ack: "ssh-data:2", bytes: 1 }]);
    finish();
    await tick();
    expect(sent).toEqual([
      { ack: "ssh-data:2", bytes: 1 },
      { ack: "ssh-data:1", bytes: 4 },
    ]);
  });

  it("in the desktop window, acknowledges a step of processed bytes at a time and forgets what is left on unlisten", async () => {
    const bridge = new Bridge();
    const sent: object[] = [];
    const host: DesktopHost = {
      label: "main",
      ackEvery: 10,
      post: (m) => {
        sent.push(m);
        return Promise.resolve("null");
      },
    };
    bridge.attach(desktopCarrier(bridge, host), "main");
    let finish = () => {};
    const slow = new Promise<void>((resolve) => (finish = resolve));
    let waits = false;
    const stop = await bridge.listen("ssh-data:1", () => (waits ? slow : undefined));
    await bridge.listen("ssh-data:2", () => {});
    const acks = () => sent.filter((m) => "ack" in m);
    const cases: { frame: [string, number][]; then: object[] }[] = [
      { frame: [["ssh-data:1", 4]], then: [] },
      {
        frame: [
          ["ssh-data:1", 5],
          ["ssh-data:2", 9],
        ],
        then: [],
      },
      { frame: [["ssh-data:1", 1]], then: [{ ack: "ssh-data:1", bytes: 10 }] },
      {
        frame: [
          ["ssh-data:2", 3],
          ["ssh-data:1", 25],
        ],
        then: [
          { ack: "ssh-data:2", bytes: 12 },
          { ack: "ssh-data:1", bytes: 25 },
        ],
      },
      { frame: [["ssh-data:3", 50]], then: [] },
    ];
    for (const { frame: events, then } of cases) {
      sent.length = 0;
      bridge.receiveData(frame(...events.map(([name, n]): [string, number[]] => [name, new Array<number>(n).fill(1)])));
      await tick();
      expect({ events, acks: acks() }).toEqual({ events, acks: then });
    }
    // Bytes still being processed are not acknowledged before they are.
    waits = true;
    sent.length = 0;
    bridge.receiveData(frame(["ssh-data:1", new Array<number>(12).fill(1)]));
    await tick();
    expect(acks()).toEqual([]);
    finish();
    await tick();
    expect(acks()).toEqual([{ ack: "ssh-data:1", bytes: 12 }]);
    // What is left below a step is forgotten with the name, as the application forgets it.
    waits = false;
    bridge.receiveData(frame(["ssh-data:1", [1, 2, 3]]));
    stop();
    await bridge.listen("ssh-data:1", () => {});
    sent.length = 0;
    bridge.receiveData(frame(["ssh-data:1", new Array<number>(9).fill(1)]));
    await tick();
    expect(acks()).toEqual([]);
  });

  it("in the desktop window, acknowledges over the extension's socket while it takes them, else by message", async () => {
    const bridge = new Bridge();
    const posted: object[] = [];
    const socket: [string, number][] = [];
    let takes = true;
    const host: DesktopHost = {
      label: "main",
      ackEvery: 10,
      post: (m) => {
        posted.push(m);
        return Promise.resolve("null");
      },
      sendAck: (name, bytes) => takes && socket.push([name, bytes]) > 0,
    };
    bridge.attach(desktopCarrier(bridge, host), "main");
    await bridge.listen("ssh-data:1", () => {});
    posted.length = 0;
    bridge.receiveData(frame(["ssh-data:1", new Array<number>(12).fill(1)]));
    await tick();
    expect({ socket, posted }).toEqual({ socket: [["ssh-data:1", 12]], posted: [] });
    takes = false;
    bridge.receiveData(frame(["ssh-data:1", new Array<number>(10).fill(1)]));
    await tick();
    expect({ socket, posted }).toEqual({ socket: [["ssh-data:1", 12]], posted: [{ ack: "ssh-data:1", bytes: 10 }] });
  });

  it("stops at a malformed frame after what came before it", () => {
    const { bridge } = connected("main");
    const got: number[] = [];
    void bridge.listen("x", (e) => got.push((e.payload as Uint8Array).length));
    const whole = new Uint8Array(frame(["x", [1, 2]], ["x", [3, 4, 5]]));
    const log = console.error;
    let complained = false;
    console.error = () => (complained = true);
    bridge.receiveData(whole.slice(0, whole.length - 1).buffer);
    console.error = log;
    expect(got).toEqual([2]);
    expect(complained).toBe(true);
  });
});

/** A piece of stream `stream` as the loopback transport writes it: [0][u32 LE stream][bytes]. */
function piece(stream: number, bytes: number[]): ArrayBuffer {
  const out = new Uint8Array(5 + bytes.length);
  new DataView(out.buffer).setUint32(1, stream, true);
  out.set(bytes, 5);
  return out.buffer;
}

interface Read {
  data: Uint8Array;
  truncated: boolean;
}

describe("bridge file read answers", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("hands the caller its stream's bytes as data, among other frames and other streams", async () => {
    const { bridge } = connected("main");
    const got: number[][] = [];
    await bridge.listen("ssh-data:1", (e) => void got.push(Array.from(e.payload as Uint8Array)));
    const read = bridge.invoke<Read>("sftp_read_file", { sessionId: 1, path: "/f", maxBytes: 10 });
    const empty = bridge.invoke<Read>("local_read_tail", { path: "/e", maxBytes: 10 });
    const other = bridge.invoke<Read>("local_read_file", { path: "/o", maxBytes: 10 });
    bridge.receive([
      { stream: 7, id: 1, size: 4 },
      { stream: 8, id: 2, size: 0 },
      { stream: 9, id: 3, size: 1 },
    ]);
    // A piece is bytes of the stream whatever they start with.
    bridge.receiveData(piece(7, [0, 97]));
    bridge.receiveData(piece(9, [5]));
    bridge.receiveData(frame(["ssh-data:1", [104]]));
    bridge.receiveData(piece(7, [255]));
    bridge.receive({ id: 2, ok: { truncated: false } });
    bridge.receiveData(piece(7, [2]));
    bridge.receive([
      { id: 1, ok: { truncated: true } },
      { id: 3, ok: { truncated: false } },
    ]);
    const answer = await read;
    expect(answer.truncated).toBe(true);
    expect(Array.from(answer.data)).toEqual([0, 97, 255, 2]);
    expect(Array.from((await empty).data)).toEqual([]);
    expect(Array.from((await other).data)).toEqual([5]);
    expect(got).toEqual([[104]]);
  });

  it("gives the bytes that came, however many were expected, and drops them on an error", async () => {
    const cases: [string, number, number[][], object, number[] | string][] = [
      ["more than expected", 2, [[1, 2], [3]], { ok: { truncated: false } }, [1, 2, 3]],
      ["fewer than expected", 8, [[1, 2, 3]], { ok: { truncated: false } }, [1, 2, 3]],
      ["nothing expected", 0, [[4]], { ok: { truncated: false } }, [4]],
      ["an error after some", 4, [[1, 2]], { err: "io error: connection lost" }, "io error: connection lost"],
      ["an answer without an object value", 1, [[1]], { ok: 5 }, "malformed answer from the application"],
    ];
    for (const [what, size, pieces, end, want] of cases) {
      const { bridge } = connected("main");
      const read = bridge.invoke<Read>("sftp_read_file", {});
      bridge.receive({ stream: 3, id: 1, size });
      for (const bytes of pieces) bridge.receiveData(piece(3, bytes));
      bridge.receive({ id: 1, ...end });
      const got = await read.then(
        (r) => Array.from(r.data),
        (e: unknown) => e,
      );
      expect({ what, got }).toEqual({ what, got: want });
    }
  });

  it("drops a malformed piece, and the call still waits", async () => {
    const cases: [string, ArrayBuffer][] = [
      ["a piece of no open stream", piece(4, [1])],
      ["a frame too short for its head", new Uint8Array([0, 1]).buffer],
    ];
    for (const [what, frame] of cases) {
      const { bridge } = connected("main");
      let settled = false;
      void bridge.invoke("local_read_file", {}).finally(() => (settled = true));
      bridge.receive({ stream: 3, id: 1, size: 1 });
      const log = console.error;
      let complained = false;
      console.error = () => (complained = true);
      bridge.receiveData(frame);
      console.error = log;
      await tick();
      expect({ what, settled, complained }).toEqual({ what, settled: false, complained: true });
    }
  });

  it("hands a caller that takes pieces each one in order, and the answer without data", async () => {
    // [what, size announced, pieces, end, a sink that throws at piece n, pieces taken, answer]
    const cases: [string, number, number[][], object, number | null, number[][], object | string][] = [
      ["as announced", 3, [[1, 2], [3]], { ok: { truncated: true } }, null, [[1, 2], [3]], { truncated: true }],
      [
        "more than announced",
        1,
        [[1], [2, 3]],
        { ok: { truncated: false } },
        null,
        [[1], [2, 3]],
        { truncated: false },
      ],
      ["fewer than announced", 100, [[9]], { ok: { truncated: false } }, null, [[9]], { truncated: false }],
      ["none", 0, [], { ok: { truncated: false } }, null, [], { truncated: false }],
      ["an error after some", 9, [[1], [2]], { err: "sftp error: Failure" }, null, [[1], [2]], "sftp error: Failure"],
      ["a taker that fails", 3, [[1], [2], [3]], { ok: { truncated: false } }, 1, [[1]], "no room"],
    ];
    for (const [what, size, pieces, end, throwAt, wantPieces, want] of cases) {
      const { bridge } = connected("main");
      const taken: number[][] = [];
      const read = bridge.invoke<object>("sftp_read_file", {}, (p) => {
        if (taken.length === throwAt) throw new Error("no room");
        taken.push(Array.from(p));
      });
      const other = bridge.invoke<Read>("local_read_file", {});
      bridge.receive([
        { stream: 3, id: 1, size },
        { stream: 4, id: 2, size: 1 },
      ]);
      for (const bytes of pieces) {
        bridge.receiveData(piece(3, bytes));
        bridge.receiveData(piece(4, [7]));
      }
      bridge.receive([
        { id: 1, ...end },
        { id: 2, ok: { truncated: false } },
      ]);
      const got = await read.then(
        (r) => r,
        (e: unknown) => e,
      );
      expect({ what, taken, got }).toEqual({ what, taken: wantPieces, got: want });
      // The other call still gathers its own bytes.
      expect({ what, other: Array.from((await other).data) }).toEqual({ what, other: pieces.map(() => 7) });
    }
  });

  /** The desktop window's reply for a read, and a fetch that streams `chunks` with `status`. */
  function desktop(chunks: number[][], status = 200, size = chunks.flat().length) {
    const bridge = new Bridge();
    const host: DesktopHost = {
      label: "main",
      post: (m) => {
        const { id } = m as { id: number };
        return Promise.resolve({ id, ok: { truncated: false }, bytes: { url: "corvane://app/__answer/ab", size } });
      },
    };
    bridge.attach(desktopCarrier(bridge, host), "main");
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      fetched.push(url);
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          for (const chunk of chunks) c.enqueue(new Uint8Array(chunk));
          c.close();
        },
      });
      return Promise.resolve(new Response(status === 200 ? body : null, { status }));
    });
    return { read: bridge.invoke<Read>("local_read_file", { path: "/f", maxBytes: 10 }), fetched };
  }

  it("in the desktop window, fetches the bytes once from where the reply says", async () => {
    const { read, fetched } = desktop([[1, 2], [3], [4, 5, 6]]);
    const answer = await read;
    expect(answer.truncated).toBe(false);
    expect(Array.from(answer.data)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(fetched).toEqual(["corvane://app/__answer/ab"]);
  });

  it("in the desktop window, hands a caller that takes pieces the fetched bytes as one", async () => {
    const bridge = new Bridge();
    const host: DesktopHost = {
      label: "main",
      post: (m) => {
        const { id } = m as { id: number };
        return Promise.resolve({ id, ok: { truncated: false }, bytes: { url: "corvane://app/__answer/cd", size: 3 } });
      },
    };
    bridge.attach(desktopCarrier(bridge, host), "main");
    vi.stubGlobal("fetch", () => Promise.resolve(new Response(new Uint8Array([4, 5, 6]))));
    const taken: number[][] = [];
    const answer = await bridge.invoke("sftp_read_file", {}, (p) => void taken.push(Array.from(p)));
    expect({ answer, taken }).toEqual({ answer: { truncated: false }, taken: [[4, 5, 6]] });
  });

  it("in the desktop window, fails the call when the bytes are gone or not what was announced", async () => {
    await expect(desktop([[1]], 404).read).rejects.toBe("the answer's bytes are gone (404)");
    await expect(desktop([[1, 2, 3]], 200, 2).read).rejects.toBe("the answer's bytes are longer than announced");
    await expect(desktop([[1, 2]], 200, 3).read).rejects.toBe("the answer's bytes are shorter than announced");
  });
});

describe("bridge file reads fetched from their address", () => {
  afterEach(() => vi.unstubAllGlobals());

  /**
   * A served page's bridge whose fetch of a read's address answers `status`
   * and streams what the test pushes.
   */
  function served(byteStream = false) {
    const bridge = new Bridge();
    bridge.attach({ send: () => Promise.resolve(), address: (p) => `${p}?token=t` }, "main");
    const requests: { url: string; method?: string; signal?: AbortSignal | null }[] = [];
    let body!: { enqueue(chunk: Uint8Array<ArrayBuffer>): void; close(): void; error(e: unknown): void };
    let status = 200;
    vi.stubGlobal("fetch", (url: string, init?: RequestInit) => {
      requests.push({ url, method: init?.method, signal: init?.signal });
      // A byte stream, as Chromium's, is read into the caller's array.
      const stream = byteStream
        ? new ReadableStream({
            type: "bytes",
            start: (c) =>
              void (body = {
                enqueue: (chunk) => c.enqueue(chunk),
                error: (e) => c.error(e),
                // A read waiting at the end is answered by the source.
                close: () => {
                  c.close();
                  c.byobRequest?.respond(0);
                },
              }),
          })
        : new ReadableStream<Uint8Array>({ start: (c) => void (body = c) });
      return Promise.resolve(new Response(status === 200 ? stream : null, { status }));
    });
    return {
      bridge,
      requests,
      body: () => body,
      fail: (s: number) => void (status = s),
    };
  }

  const tick = () => new Promise((r) => setTimeout(r, 0));

  type Ending = "whole" | "cut" | 404;
  // [what, chunks, how the bytes end, the answer, answer before the bytes end, answer's outcome]
  const cases: [string, number[][], Ending, object, boolean, object | string][] = [
    [
      "whole, bytes first",
      [[1, 2], [3]],
      "whole",
      { ok: { truncated: false } },
      false,
      { data: [1, 2, 3], truncated: false },
    ],
    [
      "whole, answer first",
      [[1, 2], [3]],
      "whole",
      { ok: { truncated: false } },
      true,
      { data: [1, 2, 3], truncated: false },
    ],
    ["truncated", [[5]], "whole", { ok: { truncated: true } }, true, { data: [5], truncated: true }],
    ["empty", [], "whole", { ok: { truncated: false } }, false, { data: [], truncated: false }],
    ["failed midway, answer first", [[1]], "cut", { err: "sftp error: Failure" }, true, "sftp error: Failure"],
    ["failed midway, bytes first", [[1]], "cut", { err: "sftp error: Failure" }, false, "sftp error: Failure"],
    [
      "bytes lost, answer ok",
      [[1]],
      "cut",
      { ok: { truncated: false } },
      false,
      "the file's bytes did not all arrive: network error",
    ],
    [
      "address refused",
      [],
      404,
      { ok: { truncated: false } },
      false,
      "the file's bytes did not all arrive: the answer's bytes are gone (404)",
    ],
  ];

  for (const mode of ["data", "data from a byte stream", "pieces", "worker"] as const) {
    it(`gives the bytes to a caller that takes ${mode} once both they and the answer have come`, async () => {
      for (const [what, chunks, ending, answer, answerFirst, want] of cases) {
        const s = served(mode === "data from a byte stream");
        if (ending === 404) s.fail(404);
        const taken: number[] = [];
        const sink = Object.assign((p: Uint8Array) => void taken.push(...p), {
          // As the viewer's worker does: the bytes fetched whole, elsewhere.
          fromAddress: async (url: string, signal: AbortSignal) => {
            const response = await fetch(url, { method: "POST", signal });
            if (!response.ok) throw new Error(`the answer's bytes are gone (${response.status})`);
            taken.push(...new Uint8Array(await response.arrayBuffer()));
          },
        });
        const read = s.bridge.invoke<Read>(
          "sftp_read_file",
          {},
          mode.startsWith("data") ? undefined : mode === "pieces" ? (p) => sink(p) : sink,
        );
        const got = read.then(
          (r) =>
            mode.startsWith("data") ? { data: Array.from(r.data), truncated: r.truncated } : { ...r, data: taken },
          (e: unknown) => e,
        );
        s.bridge.receive({ stream: 5, id: 1, size: 3, url: "/__read/ab" });
        await tick();
        if (ending !== 404) for (const c of chunks) s.body().enqueue(new Uint8Array(c));
        const end = () => {
          if (ending === "whole") s.body().close();
          if (ending === "cut") s.body().error(new TypeError("network error"));
        };
        if (answerFirst) s.bridge.receive({ id: 1, ...answer });
        else end();
        await tick();
        if (answerFirst) end();
        else s.bridge.receive({ id: 1, ...answer });
        expect({ what, got: await got }).toEqual({ what, got: want });
        expect({ what, requests: s.requests.map(({ url, method }) => ({ url, method })) }).toEqual({
          what,
          requests: [{ url: "/__read/ab?token=t", method: "POST" }],
        });
        // An error's answer lets go of the fetch.
        if ("err" in answer) expect({ what, aborted: s.requests[0].signal?.aborted }).toEqual({ what, aborted: true });
      }
    });
  }

  it("fetches nothing for a stream without an address, nor for a call it does not wait for", async () => {
    const s = served();
    s.bridge.receive({ stream: 6, id: 99, size: 1, url: "/__read/cd" });
    const read = s.bridge.invoke<Read>("sftp_read_file", {});
    s.bridge.receive({ stream: 7, id: 1, size: 1 });
    s.bridge.receiveData(piece(7, [4]));
    s.bridge.receive({ id: 1, ok: { truncated: false } });
    expect(Array.from((await read).data)).toEqual([4]);
    expect(s.requests).toEqual([]);
  });
});
