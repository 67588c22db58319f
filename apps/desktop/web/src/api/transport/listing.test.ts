// A listing as the page reads it from its pieces: the table of pieces the
// back end's writer is checked against (corvane-core/tests/data), read back
// as the same entries whatever their names, with their paths; a piece that
// does not hold together fails the listing with what is wrong; and the
// pieces come the same way over both transports.
import { describe, expect, it } from "vitest";
import tableText from "../../../../../../corvane-core/tests/data/listing_pieces.json?raw";
import { Bridge, desktopCarrier, type DesktopHost } from "./bridge";
import type { SftpEntry } from "./bridgeTypes";
import { listing, type Listing, type ListingPiece } from "./listing";
import { listedEntry, listingOf } from "./testListings";

interface Case {
  case: string;
  prefix: string;
  entries?: SftpEntry[];
  pieces: string[];
  error?: string;
}
const table = JSON.parse(tableText) as Case[];

const bytesOf = (hex: string) => Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16));

/** A stream piece's frame: [0][stream, little-endian][bytes]. */
function pieceFrame(stream: number, bytes: Uint8Array): ArrayBuffer {
  const out = new Uint8Array(5 + bytes.length);
  new DataView(out.buffer).setUint32(1, stream, true);
  out.set(bytes, 5);
  return out.buffer;
}

const rowsOf = (l: Listing) => Array.from({ length: l.count }, (_, i) => l.row(i));

/** A listing asked for over the served page's bridge, its pieces and answer given as the back end sends them. */
function served(c: Pick<Case, "pieces" | "prefix">, count: number) {
  const bridge = new Bridge();
  bridge.attach({ send: () => Promise.resolve() }, "main");
  const told: number[] = [];
  const listed = listing(
    (cmd, args, pieces) => bridge.invoke(cmd, args, pieces),
    "local_list_dir",
    { path: "/d" },
    (_piece: ListingPiece, soFar) => told.push(soFar),
  );
  bridge.receive({ stream: 5, id: 1, size: 0 });
  for (const hex of c.pieces) bridge.receiveData(pieceFrame(5, bytesOf(hex)));
  bridge.receive({ id: 1, ok: { count, prefix: c.prefix } });
  return { listed, told };
}

describe("a listing's pieces", () => {
  it.each(table.filter((c) => !c.error).map((c) => [c.case, c] as const))("%s: read as the entries", async (_, c) => {
    const entries = c.entries!;
    const { listed, told } = served(c, entries.length);
    const got = await listed;
    expect(rowsOf(got)).toEqual(entries);
    expect(told.at(-1) ?? 0).toBe(entries.length);
    // Each path is found from its own text, bytes that are not UTF-8 too.
    for (const [i, e] of entries.entries()) expect(got.indexOf(e.path)).toBe(i);
  });

  it.each(table.filter((c) => c.error).map((c) => [c.case, c] as const))("%s: fails the listing", async (_, c) => {
    await expect(served(c, 1).listed).rejects.toBe(c.error);
  });

  it("fails a listing whose answer counts other entries than its pieces hold", async () => {
    const one = table.find((c) => c.case === "one entry")!;
    await expect(served(one, 2).listed).rejects.toThrow("the listing's pieces are not what its answer says");
  });

  it("reads rows across pieces by their place, and finds names without decoding them", () => {
    const entries = ["b", ".a", "caf\u00e9", "x\udcff", "dir"].map((n, i) =>
      listedEntry(n, { isDir: n === "dir", size: i, modified: 100 + i }),
    );
    const l = listingOf(entries, 2);
    expect(l.pieces.length).toBe(3);
    expect(rowsOf(l)).toEqual(entries);
    expect(entries.map((_, i) => l.dotted(i))).toEqual([false, true, false, false, false]);
    expect(Array.from(l.dottedRows())).toEqual([0, 1, 0, 0, 0]);
    // Names holding a needle, also one found across two names of a piece, which holds for neither.
    expect(Array.from(l.matching("a"))).toEqual([0, 1, 1, 0, 0]);
    expect(Array.from(l.matching("b."))).toEqual([0, 0, 0, 0, 0]);
    expect(Array.from(l.matching("caf"))).toEqual([0, 0, 1, 0, 0]);
    expect(l.indexOf("/d/x\udcff")).toBe(3);
    expect(l.indexOf("/d/x\ufffd")).toBe(-1);
    expect(l.indexOf("/e/b")).toBe(-1);
  });
});

describe("a listing in the desktop window", () => {
  /** The desktop bridge, whose script message for the listing is answered null. */
  function desktop() {
    const bridge = new Bridge();
    const released: ArrayBuffer[] = [];
    const host: DesktopHost = { label: "main", post: () => Promise.resolve("null"), release: (f) => released.push(f) };
    bridge.attach(desktopCarrier(bridge, host), "main");
    const listed = listing((cmd, args, pieces) => bridge.invoke(cmd, args, pieces), "local_list_dir", {}, null);
    return { host, listed, released };
  }
  const many = table.find((c) => c.case === "a listing in many pieces")!;

  it("takes its pieces in lent frames, given back at once, and its answer among the events", async () => {
    const { host, listed, released } = desktop();
    host.receive!([{ stream: 2, id: 1, size: 0 }]);
    for (const hex of many.pieces) {
      // A lent frame is larger than its piece, and filled again once given back.
      const lent = new Uint8Array(64 << 10);
      const frame = new Uint8Array(pieceFrame(2, bytesOf(hex)));
      lent.set(frame);
      host.receiveData!(lent.buffer, frame.length);
      lent.fill(0xee);
    }
    host.receive!([{ id: 1, ok: { count: many.entries!.length, prefix: many.prefix } }]);
    expect(rowsOf(await listed)).toEqual(many.entries);
    expect(released.length).toBe(many.pieces.length);
  });

  it("takes its pieces in the scripts' batches without the extension", async () => {
    const { host, listed } = desktop();
    const base64 = (hex: string) => btoa(String.fromCharCode(...bytesOf(hex)));
    host.receive!([
      { stream: 2, id: 1, size: 0 },
      ...many.pieces.map((hex) => ({ stream: 2, base64: base64(hex) })),
      { id: 1, ok: { count: many.entries!.length, prefix: many.prefix } },
    ]);
    expect(rowsOf(await listed)).toEqual(many.entries);
  });
});
