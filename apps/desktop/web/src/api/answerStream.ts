// The worker's side of an answer whose text comes in pieces: a list answered
// as {"id":N,"ok":[...]} is parsed item by item as its bytes arrive, so that
// little is left to parse once the last piece is in. A listing's answer is
// then put in listing order there, off the page's thread, its first rows
// handed back before the rest. Any other text is gathered and parsed whole.

/** Where a list's items begin: the only envelope parsed as it comes. */
export const listHead = /^\{"id":\d+,"ok":\[/;
/** Bytes enough to hold that envelope. */
export const headBytes = 64;

const decoder = new TextDecoder();

// The characters that shape a list; any other, in a name or not, is none of them.
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACE = 0x7d;
const CLOSE_BRACKET = 0x5d;

/** Where a scan of a list's text stands between two pieces of it. */
interface ScanState {
  depth: number;
  inString: boolean;
  escaped: boolean;
}

/**
 * Scans `text` on from `state` (which it moves on): the commas between the
 * items, which sit at depth `itemsAt`, go into `cuts` where given. The index of the list's
 * closing bracket, or -1 while the list goes on.
 */
function scanItems(text: string, state: ScanState, itemsAt: number, cuts: number[] | null): number {
  let { depth, inString, escaped } = state;
  let end = -1;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (escaped) escaped = false;
      else if (c === BACKSLASH) escaped = true;
      else if (c === QUOTE) inString = false;
    } else if (c === QUOTE) inString = true;
    else if (c === OPEN_BRACE || c === OPEN_BRACKET) depth++;
    else if (c === CLOSE_BRACE || c === CLOSE_BRACKET) {
      if (--depth < itemsAt) {
        end = i;
        break;
      }
    } else if (c === COMMA && depth === itemsAt) cuts?.push(i);
  }
  Object.assign(state, { depth, inString, escaped });
  return end;
}

/** The pieces as one array (the piece itself when there is one). */
export function joined(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** The smallest `count` items by `compare` seen so far, in order; ties keep their order of arrival. */
export class Smallest<T> {
  readonly items: T[] = [];
  constructor(
    private readonly count: number,
    private readonly compare: (a: T, b: T) => number,
  ) {}

  add(item: T): void {
    const best = this.items;
    if (best.length >= this.count && this.compare(item, best[best.length - 1]) >= 0) return;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.compare(item, best[mid]) < 0) hi = mid;
      else lo = mid + 1;
    }
    best.splice(lo, 0, item);
    if (best.length > this.count) best.pop();
  }
}

/**
 * An item of a list kept in order: what the order compares, and the item's
 * own text, which goes back to the page as it came instead of an object
 * written out again (and a million objects kept meanwhile).
 */
export interface Keyed {
  name: string;
  isDir: boolean;
  text: string;
}

/** Items kept in order as the text of their list. */
export const listText = (items: readonly Keyed[]) => `[${items.map((i) => i.text).join(",")}]`;

/** What one text in pieces came to, or the parser's text of why it is not JSON. */
export type Streamed =
  | { whole: unknown }
  | { head: Record<string, unknown>; list: unknown[]; first: null }
  | { head: Record<string, unknown>; list: Keyed[]; first: Keyed[] }
  | { failed: string };

/**
 * One answer's text taken piece by piece. With `order`, the first
 * `firstCount` items of a list answered in that order are kept as they come.
 */
export class TextInPieces {
  /** The bytes of a text that is no list answer. */
  private gathered: Uint8Array[] = [];
  /** "start": before the first piece; "items": inside the list; "tail": after it; "whole": no list answer. */
  private mode: "start" | "items" | "tail" | "whole" = "start";
  private envelope = "";
  private tail = "";
  /** Decodes the pieces in turn: a character cut between two is decoded with the second. */
  private readonly utf8 = new TextDecoder();
  /** The items' text after the last comma between two items: scanned, the last item maybe cut short. */
  private rest = "";
  private readonly scan: ScanState = { depth: 2, inString: false, escaped: false };
  private sawComma = false;
  private readonly list: unknown[] = [];
  private readonly smallest: Smallest<Keyed> | null;
  private failure: string | null = null;

  constructor(order: ((a: Keyed, b: Keyed) => number) | null, firstCount: number) {
    this.smallest = order ? new Smallest(firstCount, order) : null;
  }

  push(piece: Uint8Array): void {
    if (this.failure !== null || piece.length === 0) return;
    if (this.mode === "start") {
      // The envelope is looked at once enough of the text is in to hold it.
      this.gathered.push(piece);
      piece = joined(this.gathered);
      if (piece.length < headBytes) return;
      this.gathered = [];
      const m = listHead.exec(decoder.decode(piece.subarray(0, headBytes)));
      if (!m) this.mode = "whole";
      else {
        // The envelope is ASCII: its characters are its bytes.
        this.envelope = m[0].slice(0, -1);
        this.mode = "items";
        piece = piece.subarray(m[0].length);
      }
    }
    if (this.mode === "whole") this.gathered.push(piece);
    else if (this.mode === "tail") this.tail += this.utf8.decode(piece, { stream: true });
    else this.items(this.utf8.decode(piece, { stream: true }));
  }

  /** The text's value, once its last piece is in. */
  end(): Streamed {
    if (this.failure !== null) return { failed: this.failure };
    try {
      if (this.mode === "whole" || this.mode === "start")
        return { whole: JSON.parse(decoder.decode(joined(this.gathered))) };
      if (this.mode === "items") throw new SyntaxError("Unexpected end of JSON input");
      const head = JSON.parse(`${this.envelope}[]${this.tail}${this.utf8.decode()}`) as Record<string, unknown>;
      delete head.ok;
      if (!this.smallest) return { head, list: this.list, first: null };
      return { head, list: this.list as Keyed[], first: this.smallest.items };
    } catch (e) {
      return { failed: e instanceof Error ? e.message : String(e) };
    }
  }

  private items(chunk: string): void {
    const cuts: number[] = [];
    const end = scanItems(chunk, this.scan, 2, cuts);
    try {
      const at = this.rest.length;
      if (end >= 0) {
        this.parse(this.rest + chunk.slice(0, end), true, cuts, at);
        this.mode = "tail";
        this.rest = "";
        this.tail = chunk.slice(end + 1);
      } else if (cuts.length > 0) {
        // The items complete so far are parsed at each piece; the one cut short waits for the next.
        const cut = cuts.pop()!;
        this.parse(this.rest + chunk.slice(0, cut), false, cuts, at);
        this.rest = chunk.slice(cut + 1);
      } else this.rest += chunk;
    } catch (e) {
      this.failure = e instanceof Error ? e.message : String(e);
    }
  }

  /**
   * Items' text, ended by a comma or (`last`) by the list's end; `cuts` are
   * the commas between them, counted from `at`.
   */
  private parse(text: string, last: boolean, cuts: number[], at: number): void {
    const items = JSON.parse(`[${text}]`) as unknown[];
    if (items.length === 0 && (!last || this.sawComma)) throw new SyntaxError("Unexpected token ',' in the list");
    if (!last) this.sawComma = true;
    const { smallest } = this;
    if (!smallest) {
      for (const item of items) this.list.push(item);
      return;
    }
    let from = 0;
    for (let i = 0; i < items.length; i++) {
      const to = i < cuts.length ? at + cuts[i] : text.length;
      const { name, isDir } = items[i] as Keyed;
      const keyed: Keyed = { name, isDir, text: text.slice(from, to) };
      this.list.push(keyed);
      smallest.add(keyed);
      from = to + 1;
    }
  }
}

/** What orders an item of a listing cut into shares: its place in the whole list keeps equal names apart. */
export interface Ranked {
  name: string;
  isDir: boolean;
  at: number;
}

/** An item of a listing cut into shares, as parsed: it is packed with its share once sorted. */
export interface Placed extends Ranked {
  item: unknown;
}

/** Such an item as its JSON text, for a share that cannot be packed. */
export interface PlacedText extends Ranked, Keyed {}

/** Room for the items of one share in an item's place: far more than a share's bytes can hold. */
const perShare = 2 ** 26;

/**
 * One worker's shares of a listing cut at item boundaries (answerSplit.ts):
 * each is parsed on its own as it comes, its first rows kept as they come.
 * The share holding the list's end keeps the text after it.
 */
export class ListShare {
  readonly list: Placed[] = [];
  readonly smallest: Smallest<Placed>;
  /** The text after the list's closing bracket, once the share holding it is in. */
  tail: string | null = null;
  failure: string | null = null;

  constructor(order: (a: Placed, b: Placed) => number, firstCount: number) {
    this.smallest = new Smallest(firstCount, order);
  }

  /** Share `seq` of the whole list; `last` holds the list's end. */
  add(seq: number, parts: Uint8Array[], last: boolean): void {
    if (this.failure !== null) return;
    // A share begins and ends on ASCII, so it decodes on its own.
    const utf8 = new TextDecoder();
    let text = "";
    for (const part of parts) text += utf8.decode(part, { stream: true });
    text += utf8.decode();
    try {
      this.items(seq, text, last);
    } catch (e) {
      this.failure = e instanceof Error ? e.message : String(e);
    }
  }

  private items(seq: number, text: string, last: boolean): void {
    // Only the last share is scanned, for where the list ends: any other
    // holding a bracket that ends the list is no JSON once bracketed.
    const end = last ? scanItems(text, { depth: 0, inString: false, escaped: false }, 0, null) : -1;
    if (last && end < 0) throw new SyntaxError("Unexpected end of JSON input");
    const items = JSON.parse(`[${end < 0 ? text : text.slice(0, end)}]`) as unknown[];
    // Only a list with no items at all has a share with none.
    if (items.length === 0 && !(last && seq === 0)) throw new SyntaxError("Unexpected token ',' in the list");
    if (last) this.tail = text.slice(end + 1);
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      const { name, isDir } = item as Ranked;
      const placed: Placed = { name, isDir, at: seq * perShare + i, item };
      this.list.push(placed);
      this.smallest.add(placed);
    }
  }
}
