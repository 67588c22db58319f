import { describe, expect, it } from "vitest";
import { Bridge } from "./bridge";
import { inputBudget, inputFrameHead, inputPiece, SessionInputs } from "./sessionInput";

/** Inputs whose pieces are recorded as [session id, bytes]. */
function recording() {
  const pieces: [number, Uint8Array][] = [];
  const inputs = new SessionInputs((id, frame) => {
    const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
    expect(frame[0]).toBe(1);
    expect(view.getUint32(1, true) + view.getUint32(5, true) * 2 ** 32).toBe(id);
    pieces.push([id, frame.slice(inputFrameHead)]);
  });
  /** Answers every piece sent so far as taken. */
  const takeAll = () => {
    for (const [id, bytes] of pieces.splice(0)) inputs.answered(id, bytes.length);
  };
  return { inputs, pieces, takeAll };
}

/** Whether two arrays hold the same bytes (vitest's deep equality is slow for millions). */
const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);

const joined = (pieces: [number, Uint8Array][]) => {
  const out = new Uint8Array(pieces.reduce((n, [, b]) => n + b.length, 0));
  pieces.reduce((at, [, b]) => (out.set(b, at), at + b.length), 0);
  return out;
};

const settled = async (p: Promise<unknown>) => {
  let state = "pending";
  p.then(
    () => (state = "resolved"),
    (e: unknown) => (state = `rejected: ${String(e)}`),
  );
  await Promise.resolve();
  await Promise.resolve();
  return state;
};

describe("session input", () => {
  it("goes as UTF-8 in pieces of at most a piece's size, no character split, and its write settles once all is taken", async () => {
    const { inputs, pieces, takeAll } = recording();
    // Characters of one to four bytes, so that pieces end on each kind.
    const text = "a\u00e9\u20ac\u{1f600}".repeat(50_000);
    const written = inputs.write(7, text);
    const all: [number, Uint8Array][] = [];
    while (pieces.length > 0) {
      for (const [id, bytes] of pieces) {
        expect(id).toBe(7);
        expect(bytes.length).toBeLessThanOrEqual(inputPiece);
        // Each piece decodes whole: no character is cut between two.
        expect(new TextDecoder("utf-8", { fatal: true }).decode(bytes)).toBeTruthy();
      }
      all.push(...pieces);
      expect(await settled(written)).toBe("pending");
      takeAll();
    }
    expect(await settled(written)).toBe("resolved");
    expect(sameBytes(joined(all), new TextEncoder().encode(text))).toBe(true);
  });

  it("sends no more than the budget ahead of what the application has taken, and bytes as they are", async () => {
    const { inputs, pieces } = recording();
    const bytes = new Uint8Array(3 * inputBudget);
    for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
    const written = inputs.write(1, bytes);
    const untaken = () => pieces.reduce((n, [, b]) => n + b.length, 0);
    expect(untaken()).toBe(inputBudget);
    const all: [number, Uint8Array][] = [];
    while (pieces.length > 0) {
      const [first] = pieces.splice(0, 1);
      all.push(first);
      inputs.answered(1, first[1].length);
      expect(untaken()).toBeLessThanOrEqual(inputBudget);
    }
    expect(await settled(written)).toBe("resolved");
    expect(sameBytes(joined(all), bytes)).toBe(true);
  });

  it("a piece not taken fails the writes in flight and waiting with the application's text; later ones go", async () => {
    const { inputs, pieces, takeAll } = recording();
    const first = inputs.write(2, new Uint8Array(inputBudget));
    const second = inputs.write(2, "queued behind");
    const other = inputs.write(3, "another session");
    const [[, piece]] = pieces.splice(0, 1);
    inputs.answered(2, piece.length, "session is closed");
    expect(await settled(first)).toBe("rejected: session is closed");
    expect(await settled(second)).toBe("rejected: session is closed");
    // The rest of the pieces in flight are answered all the same.
    for (const [id, bytes] of pieces.filter(([id]) => id === 2)) inputs.answered(id, bytes.length, "session is closed");
    pieces.splice(0, pieces.length, ...pieces.filter(([id]) => id !== 2));
    takeAll();
    expect(await settled(other)).toBe("resolved");
    const later = inputs.write(2, "x");
    expect(pieces).toEqual([[2, new TextEncoder().encode("x")]]);
    takeAll();
    expect(await settled(later)).toBe("resolved");
  });

  it("a resize waits behind the input not yet sent; a disconnect drops that input and goes at once", async () => {
    const { inputs, pieces, takeAll } = recording();
    const calls: string[] = [];
    const call = (name: string) => () => (calls.push(name), Promise.resolve(name));
    const paste = inputs.write(4, new Uint8Array(inputBudget + 10));
    const resized = inputs.route("ssh_resize", { sessionId: 4, cols: 80, rows: 24 }, call("resize"));
    expect(calls).toEqual([]);
    takeAll();
    expect(calls).toEqual(["resize"]);
    await expect(resized).resolves.toBe("resize");
    takeAll();
    expect(await settled(paste)).toBe("resolved");

    const cut = inputs.write(4, new Uint8Array(2 * inputBudget));
    const stats = inputs.route("sftp_stat", { sessionId: 4, path: "/" }, call("stat"));
    expect(calls).toEqual(["resize", "stat"]);
    await stats;
    void inputs.route("ssh_disconnect", { sessionId: 4 }, call("disconnect"));
    expect(calls).toEqual(["resize", "stat", "disconnect"]);
    expect(await settled(cut)).toBe("rejected: the session was disconnected before it was sent");
    takeAll();
    expect(pieces).toEqual([]);
  });
});

describe("session input through the bridge", () => {
  it("posts pieces as messages where the carrier takes no frames, and settles the write by its answers", async () => {
    const sent: object[] = [];
    const bridge = new Bridge();
    bridge.attach({ send: (m) => (sent.push(m), Promise.resolve()) }, "main");
    const written = bridge.invoke("ssh_write", { sessionId: 9, data: [104, 105] });
    expect(sent).toEqual([{ input: 9, base64: "aGk=" }]);
    bridge.receive([{ input: 9, bytes: 2 }]);
    await expect(written).resolves.toBeNull();
    const failed = bridge.invoke("ssh_write", { sessionId: 9, data: "x" });
    bridge.receive({ input: 9, bytes: 1, err: "session not found: 9" });
    await expect(failed).rejects.toBe("session not found: 9");
  });

  it("hands frames to a carrier that takes them, and fails what waits once the carrier is gone", async () => {
    const frames: Uint8Array[] = [];
    const bridge = new Bridge();
    bridge.attach({ send: () => Promise.resolve(), sendInput: (f) => (frames.push(f), true) }, "main");
    const written = bridge.invoke("ssh_write", { sessionId: 1, data: "ls\r" });
    expect(frames.map((f) => [...f])).toEqual([[1, 1, 0, 0, 0, 0, 0, 0, 0, 108, 115, 13]]);
    bridge.close("connection to the application closed");
    await expect(written).rejects.toBe("connection to the application closed");
  });
});
