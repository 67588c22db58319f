// A tap on the page's bridge socket, installed before the page loads: it reads
// the binary frames of data events as the bridge does ([name length][name]
// [u32 LE count][bytes] per event) and watches the acknowledgements the page
// sends back once its terminal view has processed the bytes. So a suite can
// tell when a byte reached the page and when the view had drawn it, without
// hooks in the page itself. With `keep` set, a stream whose `chunks` is a list
// collects its bytes there. A file read's streamed bytes (opened by
// {"stream":K,"id":N,"size":S}, then frames [0][u32 LE K][bytes]) are noted
// in `answers` with the call's id, the bytes so far and when the last of
// them arrived.

/**
 * @typedef {{ pos: number, arrived: number, drawn: number | null }} Mark
 * @typedef {{ received: number, acked: number, lastArrival: number, carry: string,
 *   marks: Record<string, Mark[]>, chunks: Uint8Array[] | null }} Stream
 * @typedef {{ id: number, stream: number, bytes: number, arrived: number | null }} Answer
 * @typedef {{ streams: Record<string, Stream>, keys: Record<string, number[]>,
 *   watch: string[], keep: boolean, answers: Answer[] }} Tap
 */

/** The init script (runs in the page, before its own scripts). */
export function installTap() {
  /** @type {Tap} */
  const tap = (window.__tap = { streams: {}, keys: {}, watch: [], keep: false, answers: [] });
  // Keydown times by key, "Control+C" for C with Control.
  document.addEventListener(
    "keydown",
    (e) => {
      const key = e.ctrlKey && e.key.length === 1 ? `Control+${e.key.toUpperCase()}` : e.key;
      (tap.keys[key] ??= []).push(performance.now());
    },
    true,
  );
  /** @param {string} name */
  const stream = (name) =>
    (tap.streams[name] ??= { received: 0, acked: 0, lastArrival: 0, carry: "", marks: {}, chunks: null });
  const latin1 = new TextDecoder("latin1"); // one character per byte
  /** @type {(text: string) => { ack: string, bytes: number }} */
  const parseAck = JSON.parse;
  /** @type {(text: string) => { id: number, stream?: number } | { id: number, stream?: number }[]} */
  const parseMessages = JSON.parse;
  /**
   * Notes where each watched text ends in the stream, then counts the bytes.
   * @param {Stream} s
   * @param {Uint8Array} bytes
   * @param {number} now
   */
  const take = (s, bytes, now) => {
    const text = s.carry + latin1.decode(bytes);
    const start = s.received - s.carry.length;
    for (const w of tap.watch) {
      const marks = (s.marks[w] ??= []);
      for (let at = text.indexOf(w); at >= 0; at = text.indexOf(w, at + w.length)) {
        const end = start + at + w.length;
        if (marks.length === 0 || marks[marks.length - 1].pos < end)
          marks.push({ pos: end, arrived: now, drawn: null });
      }
    }
    const longest = Math.max(1, ...tap.watch.map((w) => w.length));
    s.carry = text.slice(Math.max(0, text.length - longest + 1));
    s.received += bytes.length;
  };
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    /** @param {ConstructorParameters<typeof WebSocket>} args */
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (typeof e.data === "string") {
          if (!e.data.includes('{"stream":')) return;
          const parsed = parseMessages(e.data);
          for (const m of Array.isArray(parsed) ? parsed : [parsed])
            if (typeof m?.stream === "number")
              tap.answers.push({ id: m.id, stream: m.stream, bytes: 0, arrived: null });
          return;
        }
        if (!(e.data instanceof ArrayBuffer)) return;
        const now = performance.now();
        const all = new Uint8Array(e.data);
        const view = new DataView(e.data);
        if (all[0] === 0) {
          const stream = view.getUint32(1, true);
          for (const answer of tap.answers)
            if (answer.stream === stream) [answer.bytes, answer.arrived] = [answer.bytes + all.length - 5, now];
          return;
        }
        for (let at = 0; at < all.length;) {
          const nameEnd = at + 1 + all[at];
          const name = latin1.decode(all.subarray(at + 1, nameEnd));
          const end = nameEnd + 4 + view.getUint32(nameEnd, true);
          const bytes = all.subarray(nameEnd + 4, end);
          const s = stream(name);
          take(s, bytes, now);
          s.lastArrival = now;
          if (tap.keep && s.chunks) s.chunks.push(bytes.slice());
          at = end;
        }
      });
    }
    /** @param {string | ArrayBufferLike | Blob | ArrayBufferView} data */
    send(data) {
      if (typeof data === "string" && data.startsWith('{"ack":')) {
        const m = parseAck(data);
        const s = stream(m.ack);
        s.acked += m.bytes;
        const now = performance.now();
        for (const marks of Object.values(s.marks))
          for (const k of marks) if (k.drawn === null && k.pos <= s.acked) k.drawn = now;
      }
      super.send(data);
    }
  };
}
