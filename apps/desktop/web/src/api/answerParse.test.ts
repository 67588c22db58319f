import { describe, expect, it, vi } from "vitest";
import {
  AnswerParser,
  offThreadFrom,
  sliceItems,
  type ParseJob,
  type ParseWorker,
  type Piece,
  WorkerJobs,
} from "./answerParse";
import { folderThenName } from "./nameOrder";
import { listingRows } from "./listRows";
import { Bridge, desktopCarrier, receiveText } from "./bridge";

/** A worker on a timer: each piece copied as a worker's message is, and handed over in a task of its own. */
function fakeWorker(opts: { failAfter?: number } = {}) {
  const posted: Piece[] = [];
  const terminate = vi.fn();
  let sent = 0;
  const jobs = new WorkerJobs(folderThenName);
  const worker: ParseWorker = {
    onmessage: null,
    onerror: null,
    onmessageerror: null,
    terminate,
    postMessage(job: ParseJob) {
      const text = structuredClone(job);
      for (const piece of jobs.take(text)) {
        const copy = structuredClone(piece);
        setTimeout(() => {
          if (opts.failAfter !== undefined && sent >= opts.failAfter) {
            if (sent++ === opts.failAfter) worker.onerror?.({});
            return;
          }
          sent++;
          posted.push(copy);
          worker.onmessage?.({ data: copy });
        });
      }
    },
  };
  return { worker, posted, terminate };
}

const encoder = new TextEncoder();

const entry = (name: string) => ({
  name,
  path: `/srv/${name}`,
  isDir: false,
  isSymlink: false,
  size: name.length,
  modified: 1700000000,
  permissions: "-rw-r--r--",
});

// Every character JSON must escape, the ones it may, and text beyond the basic plane; a lone
// surrogate stands for a name that is not UTF-8.
const escapedNames = [
  Array.from({ length: 32 }, (_, c) => String.fromCharCode(c)).join(""),
  'quote " backslash \\ slash /',
  "line\u2028para\u2029",
  "é 名前 😀",
  "x\udcff.txt",
];
const escapedText = String.raw`{"id":4,"ok":[{"name":"\u0000\b\f\n\r\t\u001f\"\\\/\u00e9\ud83d\ude00\udcff","path":"/"}]}`;

const manyNames = Array.from({ length: sliceItems * 2 + 1 }, (_, i) =>
  entry(`${escapedNames[i % escapedNames.length]}${i}`),
);

const answers: [string, string][] = [
  ["an empty listing", JSON.stringify({ id: 1, ok: [] })],
  ["one name", JSON.stringify({ id: 2, ok: [entry("only")] })],
  ["names with every escaped character", JSON.stringify({ id: 3, ok: escapedNames.map(entry) })],
  ["escapes as another writer gives them", escapedText],
  ["a listing of more than two slices", JSON.stringify({ id: 5, ok: manyNames })],
  ["a list of exactly one slice", JSON.stringify({ id: 6, ok: manyNames.slice(0, sliceItems) })],
  ["an answer whose value is no list", JSON.stringify({ id: 7, ok: { truncated: false } })],
  ["an error", JSON.stringify({ id: 8, err: "sftp error: Permission denied" })],
  [
    "a batch",
    JSON.stringify([
      { id: 9, ok: [] },
      { event: "x", payload: 1 },
    ]),
  ],
];

describe("answers parsed off the main thread", () => {
  it.each(answers)("%s: the same value as parsing it at once, from its text or its bytes", async (_, text) => {
    const { worker } = fakeWorker();
    const parser = new AnswerParser(() => worker);
    await expect(parser.parse(text)).resolves.toStrictEqual(JSON.parse(text));
    await expect(parser.parse(encoder.encode(text))).resolves.toStrictEqual(JSON.parse(text));
  });

  it("hands a long list back in slices, never the whole list at once", async () => {
    const { worker, posted } = fakeWorker();
    const text = JSON.stringify({ id: 5, ok: manyNames });
    const parsed = (await new AnswerParser(() => worker).parse(text)) as { ok: unknown[] };
    expect(parsed.ok).toHaveLength(manyNames.length);
    expect(posted[0]).toEqual({ job: 1, head: { id: 5 }, count: manyNames.length });
    const sizes = posted.slice(1).map((p) => ("items" in p ? (JSON.parse(p.items) as unknown[]).length : -1));
    expect(sizes).toEqual([sliceItems, sliceItems, 1]);
  });

  const malformed = [
    ["cut short", JSON.stringify({ id: 1, ok: manyNames.slice(0, 3) }).slice(0, -7)],
    ["text after the value", '{"id":1,"ok":[]} x'],
    ["an unknown escape", String.raw`{"id":1,"ok":[{"name":"a\qb"}]}`],
    ["a raw control character in a name", '{"id":1,"ok":[{"name":"a\nb"}]}'],
    ["nothing", ""],
  ];

  it.each(malformed)("%s: fails with the text parsing it at once gives", async (_, text) => {
    let expected = "";
    try {
      JSON.parse(text);
    } catch (e) {
      expected = (e as Error).message;
    }
    const { worker } = fakeWorker();
    for (const input of [text, encoder.encode(text)]) {
      const failure = await new AnswerParser(() => worker).parse(input).catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(SyntaxError);
      expect((failure as Error).message).toBe(expected);
    }
  });

  it("parses here where no worker starts, or when the worker fails before answering", async () => {
    const text = JSON.stringify({ id: 2, ok: [entry("a"), entry("b")] });
    const noWorker = new AnswerParser(() => {
      throw new Error("workers are not allowed here");
    });
    await expect(noWorker.parse(text)).resolves.toEqual(JSON.parse(text));

    const { worker, terminate } = fakeWorker({ failAfter: 0 });
    const parser = new AnswerParser(() => worker);
    await expect(parser.parse(text)).resolves.toEqual(JSON.parse(text));
    expect(terminate).toHaveBeenCalled();
    // And every text after it.
    await expect(parser.parse(text)).resolves.toEqual(JSON.parse(text));
  });

  it("a worker that fails midway fails the answer it was handing back", async () => {
    const { worker } = fakeWorker({ failAfter: 1 });
    const parser = new AnswerParser(() => worker);
    const text = JSON.stringify({ id: 5, ok: manyNames });
    await expect(parser.parse(text)).rejects.toThrow("the answer's parser stopped");
  });

  it("only long answers of the served page's frames go to the worker, and each reaches its call", async () => {
    const { worker, posted } = fakeWorker();
    const parser = new AnswerParser(() => worker);
    const bridge = new Bridge();
    bridge.attach({ send: () => Promise.resolve() }, "main");
    const big = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/srv" });
    const small = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/" });
    const names = Array.from({ length: Math.ceil(offThreadFrom / 100) }, (_, i) => entry(`n${i}`));
    receiveText(bridge, parser, JSON.stringify({ id: 1, ok: names }));
    receiveText(bridge, parser, JSON.stringify({ id: 2, ok: [entry("a")] }));
    await expect(small).resolves.toEqual([entry("a")]);
    await expect(big).resolves.toEqual(names);
    expect(posted[0]).toMatchObject({ head: { id: 1 } });
    expect(posted.some((p) => "whole" in p)).toBe(false);

    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    receiveText(bridge, parser, `{"id":3,"ok":[${" ".repeat(offThreadFrom)}`);
    await parser.settled();
    expect(errors).toHaveBeenCalledWith("bad message from the application:", expect.any(SyntaxError));
    errors.mockRestore();
  });

  it("a long message streamed as bytes reaches its call, whatever passes its pieces", async () => {
    const { worker, posted } = fakeWorker();
    const bridge = new Bridge(new AnswerParser(() => worker));
    bridge.attach({ send: () => Promise.resolve() }, "main");
    const events: unknown[] = [];
    await bridge.listen("progress", (e) => void events.push(e.payload));
    const big = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/srv" });
    const small = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/" });
    const text = encoder.encode(JSON.stringify({ id: 1, ok: manyNames }));
    // Cut inside a character of several bytes.
    const cut = text.indexOf(0xf0) + 2;
    bridge.receive({ stream: 9, size: text.length });
    bridge.receiveData(streamPiece(9, text.subarray(0, cut)));
    bridge.receive([
      { event: "progress", payload: 1 },
      { id: 2, ok: [entry("a")] },
    ]);
    bridge.receiveData(streamPiece(9, text.subarray(cut)));
    await expect(small).resolves.toEqual([entry("a")]);
    await expect(big).resolves.toEqual(manyNames);
    expect(events).toEqual([1]);
    expect(posted[0]).toMatchObject({ head: { id: 1 } });

    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bad = encoder.encode('{"id":3,"ok":[');
    bridge.receive({ stream: 10, size: bad.length });
    bridge.receiveData(streamPiece(10, bad));
    bridge.receive({ stream: 11, size: 1 });
    bridge.receiveData(streamPiece(11, encoder.encode("{}")));
    await bridge.parser.settled();
    expect(errors.mock.calls).toHaveLength(2);
    expect(errors).toHaveBeenCalledWith("bad message from the application:", expect.any(SyntaxError));
    expect(errors).toHaveBeenCalledWith("bad message from the application: longer than announced");
    errors.mockRestore();
  });

  it("the desktop window's reply text is parsed the same way, its failure the call's", async () => {
    const { worker } = fakeWorker();
    const replies = [JSON.stringify({ id: 1, ok: manyNames }), '{"id":2,"ok":[' + " ".repeat(offThreadFrom)];
    const bridge = new Bridge();
    const host = { label: "main", post: () => Promise.resolve(replies.shift()) };
    bridge.attach(desktopCarrier(bridge, host, new AnswerParser(() => worker)), "main");
    await expect(bridge.invoke("sftp_list", { sessionId: 1, path: "/" })).resolves.toEqual(manyNames);
    let expected = "";
    try {
      JSON.parse('{"id":2,"ok":[' + " ".repeat(offThreadFrom));
    } catch (e) {
      expected = (e as Error).message;
    }
    await expect(bridge.invoke("sftp_list", { sessionId: 1, path: "/" })).rejects.toBe(expected);
  });
});

/** A piece of stream `stream` as the loopback transport writes it: [0][u32 LE stream][bytes]. */
function streamPiece(stream: number, bytes: Uint8Array): ArrayBuffer {
  const out = new Uint8Array(5 + bytes.length);
  new DataView(out.buffer).setUint32(1, stream, true);
  out.set(bytes, 5);
  return out.buffer;
}

describe("answers whose text comes in pieces", () => {
  const order = folderThenName;
  /** The text in pieces cut at `cuts` (byte offsets), through one job of the worker's side. */
  function streamed(text: Uint8Array, cuts: number[], listing: boolean): Piece[] {
    const jobs = new WorkerJobs(order);
    const out = [...jobs.take({ job: 1, open: true, listing })];
    let from = 0;
    for (const to of [...cuts, text.length]) {
      out.push(...jobs.take({ job: 1, piece: text.slice(from, to) }));
      from = to;
    }
    out.push(...jobs.take({ job: 1, end: true }));
    return out;
  }
  /** The value the pieces make, as the page puts them together. */
  function valueOf(pieces: Piece[]): unknown {
    const last = pieces.at(-1)!;
    if ("failed" in last) throw new SyntaxError(last.failed);
    if ("whole" in last) return last.whole;
    if ("packed" in last) return { ...last.head, ok: listingRows(last.packed) };
    const head = pieces.find((p) => "head" in p) as { head: Record<string, unknown> };
    const items = pieces.flatMap((p) => ("items" in p ? (JSON.parse(p.items) as unknown[]) : []));
    return { ...head.head, ok: items };
  }
  const everyCut = (text: Uint8Array) => Array.from({ length: text.length + 1 }, (_, i) => [i]);

  const short = [
    ...answers.filter(([what]) => !what.startsWith("a listing of more") && !what.startsWith("a list of exactly")),
    ["spaces between the items", '{"id":9,"ok":[ {"name":"a, [b]"} , {"name":"\\"},{"}\t]\n}'],
    ["other keys after the list", '{"id":9,"ok":[1,2],"more":{"x":[3]}}'],
    ["a list of lists", '{"id":9,"ok":[[1,[2]],[],[3]]}'],
  ];
  it.each(short)("%s: the same value at every cut, as parsing it at once", (_, text) => {
    const bytes = encoder.encode(text);
    for (const cut of everyCut(bytes)) expect(valueOf(streamed(bytes, cut, false))).toStrictEqual(JSON.parse(text));
  });

  it("a long list in pieces of any size comes back in slices, in its own order", () => {
    const text = JSON.stringify({ id: 5, ok: manyNames });
    const bytes = encoder.encode(text);
    for (const size of [7, 4096, 1 << 20]) {
      const cuts = Array.from({ length: Math.floor((bytes.length - 1) / size) }, (_, i) => (i + 1) * size);
      const pieces = streamed(bytes, cuts, false);
      expect(pieces.some((p) => "first" in p)).toBe(false);
      expect(valueOf(pieces)).toStrictEqual(JSON.parse(text));
    }
  });

  const broken = [
    ["cut short", '{"id":1,"ok":[{"name":"a"},{"na'],
    ["cut inside the list", '{"id":1,"ok":[1,2'],
    ["a comma first", '{"id":1,"ok":[,1]}'],
    ["a comma last", '{"id":1,"ok":[1,]}'],
    ["two commas", '{"id":1,"ok":[1,,2]}'],
    ["text after the value", '{"id":1,"ok":[1]} x'],
    ["a list closed twice", '{"id":1,"ok":[1]]}'],
    ["an unknown escape", String.raw`{"id":1,"ok":[{"name":"a\qb"}]}`],
    ["no list answer, cut short", '{"id":1,"err":"x'],
  ];
  it.each(broken)("%s: fails at every cut", (_, text) => {
    const bytes = encoder.encode(text);
    for (const cut of everyCut(bytes)) expect(() => valueOf(streamed(bytes, cut, true))).toThrow(SyntaxError);
  });

  const named = (name: string, isDir = false) => ({ ...entry(name), isDir });
  const inOrder = (list: ReturnType<typeof named>[]) => [...list].sort(folderThenName);
  const mixed = Array.from({ length: sliceItems * 2 + 3 }, (_, i) =>
    named(`${i % 3 ? "b" : "B"}${(i * 7919) % 5000}`, i % 5 === 0),
  );
  it.each([
    ["an empty listing", []],
    ["one name", [named("only")]],
    ["folders first", [named("a"), named("z", true), named("b"), named("c", true)]],
    ["names equal but for case", [named("b"), named("B"), named("a"), named("A")]],
    ["more than two slices", mixed],
  ])("a listing: %s, comes in listing order, its first rows before the rest", (_, list) => {
    const text = encoder.encode(JSON.stringify({ id: 3, ok: list }));
    const pieces = streamed(text, [Math.floor(text.length / 3), Math.floor((text.length * 2) / 3)], true);
    expect(valueOf(pieces)).toStrictEqual({ id: 3, ok: inOrder(list) });
    const first = pieces.findIndex((p) => "first" in p);
    if (list.length <= sliceItems) return expect(first).toBe(-1);
    expect(first).toBe(1);
    expect(JSON.parse((pieces[first] as { first: string }).first)).toStrictEqual(inOrder(list).slice(0, sliceItems));
    // The rest in one piece, packed: no object per name for the page to take in.
    expect(pieces.slice(first + 1).map((p) => "packed" in p)).toEqual([true]);
  });

  it("a listing's items come back as they were written, at every cut", () => {
    const odd = [...escapedNames, "a, [b]", '{"c":1}', "z"].map((n, i) => named(n, i % 3 === 0));
    const written = `{"id":3,"ok":[ ${odd.map((e) => JSON.stringify(e)).join(" ,\n")} ]}`;
    const bytes = encoder.encode(written);
    for (const cut of everyCut(bytes))
      expect(valueOf(streamed(bytes, cut, true))).toStrictEqual({ id: 3, ok: inOrder(odd) });
  });

  it("a listing call over the served page's frames is told its first rows, then answered in listing order", async () => {
    const { worker } = fakeWorker();
    const bridge = new Bridge(new AnswerParser(() => worker));
    bridge.attach({ send: () => Promise.resolve() }, "main");
    const told: { rows: unknown[]; answered: boolean }[] = [];
    let answered = false;
    const listing = bridge.invoke<unknown[]>(
      "sftp_list",
      { sessionId: 1, path: "/srv" },
      {
        firstRows: (rows) => told.push({ rows, answered }),
      },
    );
    void listing.then(() => (answered = true));
    const plain = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/srv" });
    for (const [id, stream] of [
      [1, 4],
      [2, 5],
    ]) {
      const text = encoder.encode(JSON.stringify({ id, ok: mixed }));
      bridge.receive({ stream, size: text.length });
      bridge.receiveData(streamPiece(stream, text.subarray(0, 1000)));
      bridge.receiveData(streamPiece(stream, text.subarray(1000)));
    }
    await expect(listing).resolves.toStrictEqual(inOrder(mixed));
    expect(told).toStrictEqual([{ rows: inOrder(mixed).slice(0, sliceItems), answered: false }]);
    // A call that asked for no listing order keeps the answer's own.
    await expect(plain).resolves.toStrictEqual(mixed);
    expect(told).toHaveLength(1);
  });

  /** The desktop window: each call's long answer kept at an address, fetched in `chunks` pieces with `status`. */
  function desktopListing(texts: string[], chunks = 3, status = 200, size?: number) {
    const { worker, posted } = fakeWorker();
    const bridge = new Bridge(new AnswerParser(() => worker));
    let call = 0;
    const host = {
      label: "main",
      post: () => {
        const text = encoder.encode(texts[call]);
        return Promise.resolve(
          JSON.stringify({ text: { url: `corvane://app/__answer/${call++}`, size: size ?? text.length } }),
        );
      },
    };
    bridge.attach(desktopCarrier(bridge, host), "main");
    vi.stubGlobal("fetch", (url: string) => {
      const bytes = encoder.encode(texts[Number(url.split("/").pop())]);
      const step = Math.ceil(bytes.length / chunks);
      const body = new ReadableStream<Uint8Array>({
        start(c) {
          // One buffer under every piece, as an engine may hand them out.
          for (let at = 0; at < bytes.length; at += step) c.enqueue(bytes.subarray(at, at + step));
          c.close();
        },
      });
      return Promise.resolve(new Response(status === 200 ? body : null, { status }));
    });
    return { bridge, posted };
  }

  it("a listing call in the desktop window takes its text from the reply's address the same way", async () => {
    const { bridge, posted } = desktopListing([
      JSON.stringify({ id: 1, ok: mixed }),
      JSON.stringify({ id: 2, ok: mixed }),
    ]);
    const told: unknown[][] = [];
    const listing = bridge.invoke<unknown[]>(
      "sftp_list",
      { sessionId: 1, path: "/srv" },
      { firstRows: (rows) => told.push(rows) },
    );
    await expect(listing).resolves.toStrictEqual(inOrder(mixed));
    expect(told).toStrictEqual([inOrder(mixed).slice(0, sliceItems)]);
    // Packed by the worker, not handed back in slices to parse here.
    expect(posted.some((p) => "packed" in p)).toBe(true);
    expect(posted.some((p) => "items" in p)).toBe(false);
    await expect(bridge.invoke("local_list_dir", { path: "/srv" })).resolves.toStrictEqual(mixed);
    vi.unstubAllGlobals();
  });

  it("in the desktop window, a long answer whose text is gone, cut or not JSON fails its call", async () => {
    const list = JSON.stringify({ id: 1, ok: mixed });
    const cases: [string, () => ReturnType<typeof desktopListing>, string | RegExp][] = [
      ["gone", () => desktopListing([list], 3, 404), "the answer's text is gone (404)"],
      ["longer", () => desktopListing([list], 3, 200, list.length - 1), "the answer's text is longer than announced"],
      ["shorter", () => desktopListing([list], 3, 200, list.length + 1), "the answer's text is shorter than announced"],
      ["not JSON", () => desktopListing([list.slice(0, -2)]), /JSON|end/],
    ];
    for (const [what, start, error] of cases) {
      const { bridge } = start();
      const failed = await bridge.invoke("sftp_list", {}, { firstRows: () => {} }).then(
        () => "answered",
        (e: unknown) => String(e),
      );
      expect(failed, what).toMatch(error);
    }
    vi.unstubAllGlobals();
  });
});

describe("a listing cut among several workers", () => {
  /** Workers on timers, as fakeWorker; a peer's sorted share reaches the lead through the page. */
  function fakePool(size: number) {
    const workers: ParseWorker[] = [];
    const terminated = Array.from({ length: size }, () => vi.fn());
    const deliver = (to: ParseWorker, piece: Piece) => {
      const copy = structuredClone(piece);
      setTimeout(() => to.onmessage?.({ data: copy }));
    };
    for (let i = 0; i < size; i++) {
      const jobs = new WorkerJobs(folderThenName);
      const worker: ParseWorker = {
        onmessage: null,
        onerror: null,
        onmessageerror: null,
        terminate: terminated[i],
        postMessage(job) {
          for (const piece of jobs.take(structuredClone(job))) deliver(worker, piece);
        },
      };
      workers.push(worker);
    }
    let started = 0;
    const parser = new AnswerParser(() => workers[started++] ?? null, size);
    return { parser, workers, terminated };
  }

  /** The text in pieces of `size` bytes through the pool: the first rows told, and the answer. */
  async function listed(parser: AnswerParser, text: string, size: number) {
    const told: unknown[][] = [];
    const stream = parser.stream({ firstRows: (rows) => told.push(rows) });
    const bytes = encoder.encode(text);
    for (let at = 0; at < bytes.length; at += size) stream.push(bytes.slice(at, at + size));
    const answer = await stream.end();
    return { told, answer };
  }

  const named = (name: string, isDir = false) => ({ ...entry(name), isDir });
  const inOrder = (list: ReturnType<typeof named>[]) => [...list].sort(folderThenName);
  const many = (count: number) =>
    Array.from({ length: count }, (_, i) => named(`${i % 3 ? "f" : "F"}${(i * 7919) % 4099}`, i % 7 === 0));
  const lists: [string, ReturnType<typeof named>[]][] = [
    ["one name, the other workers' shares empty", [named("only")]],
    ["folders first", [named("a"), named("z", true), named("b"), named("c", true)]],
    ["names equal but for case", [named("b"), named("B"), named("a"), named("A")]],
    // Equal to the collation, so only their place in the list orders them.
    ["names the collation holds equal", [named("e\u0301"), named("x"), named("\u00e9"), named("e\u0301")]],
    ["names holding the list's own punctuation", ['},{"name":"', "a},{", '"}]', ...escapedNames].map((n) => named(n))],
    ["more than two slices", many(sliceItems * 2 + 5)],
    // A name that is not UTF-8 leaves the listing unpacked: it comes in slices of its texts.
    ["more than two slices, one name not UTF-8", [...many(sliceItems * 2 + 5), named("x\udcff.txt")]],
  ];
  const cases = lists.flatMap(([what, list]) =>
    [2, 3].flatMap((workers) => [5, 97, 4096, 1 << 22].map((size) => [what, workers, size, list] as const)),
  );

  it.each(cases)(
    "%s, %i workers, pieces of %i bytes: in listing order, first rows told first",
    async (_, workers, size, list) => {
      const { parser } = fakePool(workers);
      const { told, answer } = await listed(parser, JSON.stringify({ id: 4, ok: list }), size);
      expect(answer).toStrictEqual({ id: 4, ok: inOrder(list) });
      // Rows are told early only where there are more than the first rows.
      expect(told).toStrictEqual(list.length > sliceItems ? [inOrder(list).slice(0, sliceItems)] : []);
    },
  );

  const broken = [
    ["a bad item", '{"id":1,"ok":[{"name":"a"},{"name":"b"},{"name":x},{"name":"c"}]}'],
    ["cut short", '{"id":1,"ok":[{"name":"a"},{"name":"b"},{"name":"c"}'],
    ["a list closed twice", '{"id":1,"ok":[{"name":"a"},{"name":"b"}]]}'],
    ["text after the value", '{"id":1,"ok":[{"name":"a"},{"name":"b"}]} x'],
    ["an empty item", '{"id":1,"ok":[{"name":"a"},,{"name":"b"}]}'],
  ];
  it.each(broken)("%s: fails, whatever the pieces", async (_, text) => {
    for (const size of [3, 20, 1 << 10]) {
      const { parser } = fakePool(3);
      await expect(listed(parser, text, size)).rejects.toThrow(SyntaxError);
    }
  });

  it("a listing asked for starts the pool before its answer comes, once", async () => {
    const { workers } = fakePool(3);
    let started = 0;
    const parser = new AnswerParser(() => workers[started++] ?? null, 3);
    const bridge = new Bridge(parser);
    bridge.attach({ send: () => Promise.resolve() }, "main");
    const listing = bridge.invoke<unknown[]>("sftp_list", { sessionId: 1, path: "/srv" }, { firstRows: () => {} });
    expect(started).toBe(3);
    bridge.invoke("sftp_list", { sessionId: 1, path: "/srv" }, { firstRows: () => {} }).catch(() => {});
    const list = many(sliceItems + 1);
    const text = encoder.encode(JSON.stringify({ id: 1, ok: list }));
    bridge.receive({ stream: 4, size: text.length });
    bridge.receiveData(streamPiece(4, text));
    await expect(listing).resolves.toStrictEqual(inOrder(list));
    expect(started).toBe(3);
  });

  it("an answer that is no list goes to one worker whole, and a second listing is cut again", async () => {
    const { parser } = fakePool(2);
    const error = JSON.stringify({ id: 2, err: "sftp error: Permission denied" });
    await expect(listed(parser, error, 10)).resolves.toStrictEqual({ told: [], answer: JSON.parse(error) as unknown });
    const list = many(sliceItems + 1);
    const { answer } = await listed(parser, JSON.stringify({ id: 3, ok: list }), 999);
    expect(answer).toStrictEqual({ id: 3, ok: inOrder(list) });
  });

  it("a peer that fails fails the listing it had a share of, and the pool is let go", async () => {
    const { parser, workers, terminated } = fakePool(2);
    const text = JSON.stringify({ id: 5, ok: many(sliceItems * 2) });
    const stream = parser.stream({ firstRows: () => {} });
    stream.push(encoder.encode(text));
    workers[1].onerror?.({});
    await expect(stream.end()).rejects.toThrow("the answer's parser stopped");
    for (const terminate of terminated) expect(terminate).toHaveBeenCalledTimes(1);
    // Listings after it are parsed here, and so is one whose opening had not come when the pool failed.
    await expect(listed(parser, text, 999)).resolves.toStrictEqual({ told: [], answer: JSON.parse(text) as unknown });
    const another = fakePool(2);
    const begun = another.parser.stream({ firstRows: () => {} });
    begun.push(encoder.encode(text.slice(0, 10)));
    another.workers[1].onerror?.({});
    begun.push(encoder.encode(text.slice(10)));
    await expect(begun.end()).resolves.toStrictEqual(JSON.parse(text));
  });
});
