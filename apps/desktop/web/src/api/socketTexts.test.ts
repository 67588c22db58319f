import { afterEach, describe, expect, it, vi } from "vitest";
import { Bridge, desktopCarrier, type DesktopHost } from "./bridge";
import { joined } from "./answerStream";
import { lostText, SocketTexts, type TextOutcome } from "./socketTexts";

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const nameA = "a".repeat(32);
const nameB = "0123456789abcdef".repeat(2);

/** A text's pieces: `text` cut into `count` parts, each in a buffer of its own. */
function piecesOf(text: string, count: number): Uint8Array<ArrayBuffer>[] {
  const bytes = encoder.encode(text);
  const step = Math.ceil(bytes.length / count);
  const out: Uint8Array<ArrayBuffer>[] = [];
  for (let at = 0; at < bytes.length; at += step) out.push(bytes.slice(at, at + step));
  return out;
}

/** SocketTexts over parses that join their pieces, with the calls' outcomes. */
function texts(limits = { heldBytes: 1 << 20, waitMs: 1000 }) {
  const outcomes = new Map<number, TextOutcome>();
  const pushed = new Map<number, number>();
  const socket = new SocketTexts(
    (id) => {
      const parts: Uint8Array[] = [];
      return {
        push: (p) => {
          parts.push(p);
          pushed.set(id, (pushed.get(id) ?? 0) + 1);
        },
        end: () => Promise.resolve().then(() => JSON.parse(decoder.decode(joined(parts))) as unknown),
      };
    },
    (id, outcome) => outcomes.set(id, outcome),
    limits,
  );
  const settled = async () => {
    await new Promise((r) => setTimeout(r));
    return outcomes;
  };
  return { socket, outcomes, pushed, settled };
}

const answer = { id: 7, ok: Array.from({ length: 50 }, (_, i) => ({ name: `n${i}` })) };
const text = JSON.stringify(answer);
const size = encoder.encode(text).length;

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("socket texts matched to their replies", () => {
  it.each([
    ["reply before the pieces", 0],
    ["pieces before the reply", 4],
    ["the reply between the pieces", 2],
  ])("%s: the call gets its parsed answer", async (_what, before) => {
    const { socket, pushed, settled } = texts();
    const pieces = piecesOf(text, 4);
    pieces.slice(0, before).forEach((p) => socket.piece(nameA, p));
    socket.expect(7, nameA, size);
    pieces.slice(before).forEach((p) => socket.piece(nameA, p));
    expect((await settled()).get(7)).toStrictEqual({ message: answer });
    expect(pushed.get(7)).toBe(4);
    expect(socket.waiting).toBe(0);
  });

  it("keeps two texts apart by their names whatever their pieces' order", async () => {
    const { socket, settled } = texts();
    const other = JSON.stringify({ id: 8, ok: ["x"] });
    const a = piecesOf(text, 3);
    const b = piecesOf(other, 2);
    socket.piece(nameB, b[0]);
    socket.expect(7, nameA, size);
    socket.piece(nameA, a[0]);
    socket.piece(nameB, b[1]);
    socket.piece(nameA, a[1]);
    socket.expect(8, nameB, encoder.encode(other).length);
    socket.piece(nameA, a[2]);
    const outcomes = await settled();
    expect(outcomes.get(7)).toStrictEqual({ message: answer });
    expect(outcomes.get(8)).toStrictEqual({ message: { id: 8, ok: ["x"] } });
  });

  it.each([
    ["longer than announced", size - 1, 4, "the answer's text is longer than announced"],
    ["longer, its pieces come first", size - 1, 0, "the answer's text is longer than announced"],
    ["not JSON", size, 4, /JSON/],
  ])("fails the call when its text is %s", async (_what, announced, after, err) => {
    const { socket, settled } = texts();
    const pieces = piecesOf(_what === "not JSON" ? text.replace("{", "[") : text, 4);
    pieces.slice(0, 4 - after).forEach((p) => socket.piece(nameA, p));
    socket.expect(7, nameA, announced);
    pieces.slice(4 - after).forEach((p) => socket.piece(nameA, p));
    const outcome = (await settled()).get(7) as { err: string };
    expect(outcome.err).toMatch(err);
    expect(socket.waiting).toBe(0);
  });

  it("fails a call whose text stops coming short of its size", () => {
    vi.useFakeTimers();
    const { socket, outcomes } = texts();
    socket.expect(7, nameA, size + 10);
    piecesOf(text, 2).forEach((p) => socket.piece(nameA, p));
    vi.advanceTimersByTime(999);
    expect(outcomes.has(7)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(outcomes.get(7)).toStrictEqual({ err: "the answer's text stopped coming" });
  });

  it("fails the call when the connection is lost midway, or before its reply came", () => {
    const { socket, outcomes } = texts();
    const pieces = piecesOf(text, 4);
    socket.expect(7, nameA, size);
    socket.piece(nameA, pieces[0]);
    socket.lost(nameA);
    expect(outcomes.get(7)).toStrictEqual({ err: lostText });
    socket.lost(nameB);
    socket.piece(nameB, pieces[0]);
    socket.expect(8, nameB, size);
    expect(outcomes.get(8)).toStrictEqual({ err: lostText });
    expect(socket.waiting).toBe(0);
  });

  it("drops pieces no reply claims: after the wait, or at once beyond the bytes that may wait", () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { socket, outcomes } = texts({ heldBytes: 100, waitMs: 1000 });
    socket.piece(nameA, new Uint8Array(60));
    socket.piece(nameB, new Uint8Array(60));
    expect(error).toHaveBeenCalledTimes(1);
    expect(socket.waiting).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(socket.waiting).toBe(0);
    expect(error).toHaveBeenCalledTimes(2);
    socket.piece("not a name", new Uint8Array(1));
    expect(error).toHaveBeenCalledTimes(3);
    expect(outcomes.size).toBe(0);
  });

  it("refuses a reply of a malformed name or size, and a name given twice", () => {
    const { socket, outcomes } = texts();
    socket.expect(1, "../x", size);
    socket.expect(2, nameA, -1);
    socket.expect(3, nameA, size);
    socket.expect(4, nameA, size);
    expect(outcomes.get(1)).toStrictEqual({ err: "malformed answer from the application" });
    expect(outcomes.get(2)).toStrictEqual({ err: "malformed answer from the application" });
    expect(outcomes.get(4)).toStrictEqual({ err: "the application named one answer's text twice" });
    expect(outcomes.has(3)).toBe(false);
  });
});

describe("socket texts in the desktop window's bridge", () => {
  /** A bridge whose host replies to each call that its text comes under `name`. */
  function desktop(name: string, announced = size) {
    const bridge = new Bridge();
    const host: DesktopHost = {
      label: "main",
      post: () => Promise.resolve(JSON.stringify({ text: { socket: name, size: announced } })),
    };
    bridge.attach(desktopCarrier(bridge, host, bridge.parser), "main");
    return { bridge, host };
  }

  it("answers the call from the pieces the extension hands over", async () => {
    const first = JSON.stringify({ ...answer, id: 1 });
    const { bridge, host } = desktop(nameA, encoder.encode(first).length);
    const listed = bridge.invoke("local_list_dir", { path: "/big" });
    // Pieces may come before the reply has been read.
    const pieces = piecesOf(first, 3);
    host.receiveText!(nameA, pieces[0].buffer, pieces[0].length);
    await new Promise((r) => setTimeout(r));
    for (const p of pieces.slice(1)) host.receiveText!(nameA, p.buffer, p.length);
    await expect(listed).resolves.toStrictEqual(answer.ok);
  });

  it("fails the call when the application reports the text lost, or the page's bridge closes", async () => {
    const lost = desktop(nameA);
    const listed = lost.bridge.invoke("local_list_dir", { path: "/big" });
    await new Promise((r) => setTimeout(r));
    lost.host.receive!([{ textLost: nameA }]);
    await expect(listed).rejects.toBe(lostText);

    const closed = desktop(nameB);
    const other = closed.bridge.invoke("local_list_dir", { path: "/big" });
    await new Promise((r) => setTimeout(r));
    closed.host.receiveText!(nameB, new ArrayBuffer(16), 10);
    closed.bridge.close("connection to the application closed");
    await expect(other).rejects.toBe("connection to the application closed");
    expect(closed.bridge.socketTexts.waiting).toBe(0);
  });
});
