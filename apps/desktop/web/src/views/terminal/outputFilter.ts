// What a session prints, made safe for the widget before it gets there. The
// widget's cost is not in proportion to the bytes: a letter followed by tens
// of thousands of combining marks makes one cell whose text grows without end
// (40,000 of them held the page for minutes), and a count in a sequence such as
// "CSI 99999999 S" loops that many times. So this filter, on the decoded text:
// - keeps at most `maxMarksPerCell` of the zero-width characters the widget
//   appends to the cell before them, and drops the rest;
// - holds the counts of the sequences that loop over them to what the screen
//   can show (and drops a control sequence longer than any real one);
// - cuts the text into slices of bounded work, so the widget, which yields
//   between writes, never holds the page for long.
// It follows the widget's own parser state by state (which bytes it prints,
// which belong to a sequence, which it drops), so that nothing the widget
// would join into a cell reaches it uncounted, across any split of the output.

/** Zero-width characters a cell keeps; terminal emulators keep a few. */
export const maxMarksPerCell = 8;
/** A control sequence longer than this is dropped whole. */
export const maxSequenceLength = 256;
/** Work per slice, in units of about one printed character. */
export const sliceBudget = 24_000;

const enum S {
  Ground,
  Escape,
  EscapeIntermediate,
  CsiEntry,
  CsiParam,
  CsiIntermediate,
  CsiIgnore,
  SosPmApc,
  Osc,
  DcsEntry,
  DcsParam,
  DcsIgnore,
  DcsIntermediate,
  DcsPassthrough,
}

const enum A {
  Ignore,
  Error,
  Print,
  Execute,
  Clear,
  Collect,
  Param,
  EscDispatch,
  CsiDispatch,
  DcsHook,
  DcsPut,
  DcsUnhook,
  OscStart,
  OscPut,
  OscEnd,
}

/** Codes from U+00A0 up share one column of the table, as in the widget. */
const nonAscii = 0xa0;
const states = S.DcsPassthrough + 1;

/** The widget's transitions (a VT500 parser): action << 4 | next state, by state << 8 | code. */
const table = (() => {
  const t = new Uint8Array(states << 8).fill((A.Error << 4) | S.Ground);
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);
  const add = (codes: number[], state: S, action: A, next: S) => {
    for (const c of codes) t[(state << 8) | c] = (action << 4) | next;
  };
  const printables = range(0x20, 0x7f);
  const executables = [...range(0x00, 0x18), 0x19, ...range(0x1c, 0x20)];
  add(printables, S.Ground, A.Print, S.Ground);
  for (let s = 0; s < states; s++) {
    add([0x18, 0x1a, 0x99, 0x9a, ...range(0x80, 0x98)], s, A.Execute, S.Ground);
    add([0x9c], s, A.Ignore, S.Ground);
    add([0x1b], s, A.Clear, S.Escape);
    add([0x9d], s, A.OscStart, S.Osc);
    add([0x98, 0x9e, 0x9f], s, A.Ignore, S.SosPmApc);
    add([0x9b], s, A.Clear, S.CsiEntry);
    add([0x90], s, A.Clear, S.DcsEntry);
  }
  add(executables, S.Ground, A.Execute, S.Ground);
  for (const s of [S.Escape, S.EscapeIntermediate, S.CsiEntry, S.CsiParam, S.CsiIntermediate]) {
    add(executables, s, A.Execute, s);
    add([0x7f], s, A.Ignore, s);
  }
  add(executables, S.CsiIgnore, A.Execute, S.CsiIgnore);
  add(executables, S.Osc, A.Ignore, S.Osc);
  add([0x5d], S.Escape, A.OscStart, S.Osc);
  add([...printables, 0x7f], S.Osc, A.OscPut, S.Osc);
  add([0x9c, 0x1b, 0x18, 0x1a, 0x07], S.Osc, A.OscEnd, S.Ground);
  add(range(0x1c, 0x20), S.Osc, A.Ignore, S.Osc);
  add([0x58, 0x5e, 0x5f], S.Escape, A.Ignore, S.SosPmApc);
  add([...printables, ...executables, 0x7f], S.SosPmApc, A.Ignore, S.SosPmApc);
  add([0x9c], S.SosPmApc, A.Ignore, S.Ground);
  add([0x5b], S.Escape, A.Clear, S.CsiEntry);
  add(range(0x40, 0x7f), S.CsiEntry, A.CsiDispatch, S.Ground);
  add(range(0x30, 0x3c), S.CsiEntry, A.Param, S.CsiParam);
  add([0x3c, 0x3d, 0x3e, 0x3f], S.CsiEntry, A.Collect, S.CsiParam);
  add(range(0x30, 0x3c), S.CsiParam, A.Param, S.CsiParam);
  add(range(0x40, 0x7f), S.CsiParam, A.CsiDispatch, S.Ground);
  add([0x3c, 0x3d, 0x3e, 0x3f], S.CsiParam, A.Ignore, S.CsiIgnore);
  add([...range(0x20, 0x40), 0x7f], S.CsiIgnore, A.Ignore, S.CsiIgnore);
  add(range(0x40, 0x7f), S.CsiIgnore, A.Ignore, S.Ground);
  add(range(0x20, 0x30), S.CsiEntry, A.Collect, S.CsiIntermediate);
  add(range(0x20, 0x30), S.CsiIntermediate, A.Collect, S.CsiIntermediate);
  add(range(0x30, 0x40), S.CsiIntermediate, A.Ignore, S.CsiIgnore);
  add(range(0x40, 0x7f), S.CsiIntermediate, A.CsiDispatch, S.Ground);
  add(range(0x20, 0x30), S.CsiParam, A.Collect, S.CsiIntermediate);
  add(range(0x20, 0x30), S.Escape, A.Collect, S.EscapeIntermediate);
  add(range(0x20, 0x30), S.EscapeIntermediate, A.Collect, S.EscapeIntermediate);
  add(range(0x30, 0x7f), S.EscapeIntermediate, A.EscDispatch, S.Ground);
  add(
    [...range(0x30, 0x50), ...range(0x51, 0x58), 0x59, 0x5a, 0x5c, ...range(0x60, 0x7f)],
    S.Escape,
    A.EscDispatch,
    S.Ground,
  );
  add([0x50], S.Escape, A.Clear, S.DcsEntry);
  add([...executables, 0x7f, ...range(0x1c, 0x20)], S.DcsEntry, A.Ignore, S.DcsEntry);
  add(range(0x20, 0x30), S.DcsEntry, A.Collect, S.DcsIntermediate);
  add(range(0x30, 0x3c), S.DcsEntry, A.Param, S.DcsParam);
  add([0x3c, 0x3d, 0x3e, 0x3f], S.DcsEntry, A.Collect, S.DcsParam);
  add([...executables, ...range(0x20, 0x80)], S.DcsIgnore, A.Ignore, S.DcsIgnore);
  add([...executables, 0x7f], S.DcsParam, A.Ignore, S.DcsParam);
  add(range(0x30, 0x3c), S.DcsParam, A.Param, S.DcsParam);
  add([0x3c, 0x3d, 0x3e, 0x3f], S.DcsParam, A.Ignore, S.DcsIgnore);
  add(range(0x20, 0x30), S.DcsParam, A.Collect, S.DcsIntermediate);
  add([...executables, 0x7f], S.DcsIntermediate, A.Ignore, S.DcsIntermediate);
  add(range(0x20, 0x30), S.DcsIntermediate, A.Collect, S.DcsIntermediate);
  add(range(0x30, 0x40), S.DcsIntermediate, A.Ignore, S.DcsIgnore);
  for (const s of [S.DcsEntry, S.DcsParam, S.DcsIntermediate]) add(range(0x40, 0x7f), s, A.DcsHook, S.DcsPassthrough);
  add([...executables, ...printables], S.DcsPassthrough, A.DcsPut, S.DcsPassthrough);
  add([0x7f], S.DcsPassthrough, A.Ignore, S.DcsPassthrough);
  add([0x1b, 0x9c, 0x18, 0x1a], S.DcsPassthrough, A.DcsUnhook, S.Ground);
  add([nonAscii], S.Ground, A.Print, S.Ground);
  add([nonAscii], S.Osc, A.OscPut, S.Osc);
  add([nonAscii], S.CsiIgnore, A.Ignore, S.CsiIgnore);
  add([nonAscii], S.DcsIgnore, A.Ignore, S.DcsIgnore);
  add([nonAscii], S.DcsPassthrough, A.DcsPut, S.DcsPassthrough);
  return t;
})();

// Zero width by Unicode's categories (nonspacing and enclosing marks, format
// characters), with the few the widget's width table also counts: Hangul's
// medial vowels and final consonants, and older assignments since moved to
// other categories. A test holds this against the widget itself.
const zeroWidthPattern = /[\p{Mn}\p{Me}\p{Cf}]/u;
const zeroWidthExtra: [number, number][] = [
  [0x06de, 0x06de],
  [0x1160, 0x11ff],
  [0x1734, 0x1734],
  [0x302e, 0x302f],
];
// Decided for each code point of the BMP when first seen, then kept (0 not yet
// known, 1 zero width, 2 not): output holds few distinct characters, and
// testing all 64K at once held the page some 30 ms on its first mark.
const bmpWidth = new Uint8Array(0x10000);

function testZeroWidth(code: number): boolean {
  for (const [from, to] of zeroWidthExtra) if (code >= from && code <= to) return true;
  return zeroWidthPattern.test(String.fromCodePoint(code));
}

/** Whether the widget gives a printed code point no width of its own (it joins the cell before). */
export function isZeroWidth(code: number): boolean {
  // Below U+0300 only controls are zero width, and they never print.
  if (code < 0x300) return false;
  if (code >= 0x10000) return testZeroWidth(code);
  const known = bmpWidth[code];
  if (known !== 0) return known === 1;
  const zero = testZeroWidth(code);
  bmpWidth[code] = zero ? 1 : 2;
  return zero;
}

export interface Screen {
  cols: number;
  rows: number;
}

// Counted sequences (no prefix, no intermediate) whose count the widget
// loops over: scroll up and down, insert and delete lines (one splice per
// line, capped at the rows), tab forward and back, and repeat the last
// character (capped at the columns).
const CSI_SU = 0x53;
const CSI_SD = 0x54;
const CSI_IL = 0x4c;
const CSI_DL = 0x4d;
const CSI_CHT = 0x49;
const CSI_CBT = 0x5a;
const CSI_REP = 0x62;

function countLimit(final: number, screen: Screen): number {
  switch (final) {
    case CSI_SU:
    case CSI_SD:
    case CSI_IL:
    case CSI_DL:
      return screen.rows;
    case CSI_CHT:
    case CSI_CBT:
    case CSI_REP:
      return screen.cols;
    default:
      return Infinity;
  }
}

// Work of one step in the widget, in units of about one printed character,
// as measured in headless Chromium: a scroll moves a line of cells and trims
// the scrollback, a line splice moves the lines below it, a screen operation
// touches every cell, a full reset rebuilds the buffers.
const lineFeedCost = (s: Screen) => 2 * s.cols + 64;
const spliceCost = 1536;
const screenCost = (s: Screen) => (s.cols * s.rows) / 2 + 256;
const resetCost = (s: Screen) => 4 * s.cols * s.rows + 2048;

function executeCost(code: number, s: Screen): number {
  return code >= 0x0a && code <= 0x0c ? lineFeedCost(s) : 1;
}

function escCost(final: number, intermediate: number, s: Screen): number {
  if (intermediate === 0x23 && final === 0x38) return screenCost(s); // DECALN fills the screen
  if (intermediate !== 0) return 8; // character sets
  switch (final) {
    case 0x44: // IND
    case 0x45: // NEL
      return lineFeedCost(s);
    case 0x4d: // RI
      return spliceCost;
    case 0x63: // RIS
      return resetCost(s);
    default:
      return 8;
  }
}

function csiCost(final: number, count: number, plain: boolean, s: Screen): number {
  if (!plain) return screenCost(s); // private modes switch screens or resize
  const n = Math.max(count, 1);
  switch (final) {
    case CSI_SU:
    case CSI_SD:
    case CSI_IL:
    case CSI_DL:
      return n * spliceCost;
    case CSI_REP:
      return 64 + 4 * n;
    case CSI_CHT:
    case CSI_CBT:
      return 8 + n;
    case 0x4a: // ED
      return screenCost(s);
    case 0x4b: // EL
    case 0x58: // ECH
    case 0x40: // ICH
    case 0x50: // DCH
      return s.cols + 8;
    default:
      return 8 + s.cols / 8;
  }
}

/** Parser states in which the filter holds the text back: an ESC, or a control sequence before its final byte. */
function holds(state: S): boolean {
  return state === S.Escape || state === S.CsiEntry || state === S.CsiParam || state === S.CsiIntermediate;
}

/**
 * One session's filter: `push` takes the next decoded text and answers the
 * slices to write, in order (none when everything was dropped or held).
 */
export class OutputFilter {
  private state: S = S.Ground;
  /** Zero-width characters passed since the last printed character with a width. */
  private marks = 0;
  /** An escape or control sequence not yet ended, from an earlier text: it may need a new count. */
  private held = "";
  /** Controls inside the held sequence; the widget runs them where they stand. */
  private heldControls = "";
  /** The held sequence grew too long: it is dropped, but for its controls. */
  private dropping = false;
  private heldLength = 0;
  private collect = 0;
  private intermediate = 0;
  private firstParam = 0;
  private paramIndex = 0;

  constructor(
    private readonly screen: () => Screen,
    private readonly budget = sliceBudget,
  ) {}

  push(text: string): string[] {
    const screen = this.screen();
    const slices: string[] = [];
    let parts: string[] = [];
    let cost = 0;
    // Text from `from` on is still to be passed on.
    let from = 0;
    // Where the sequence being held began in this text; 0 with `held` set when it began before.
    let holdStart = holds(this.state) ? 0 : -1;
    const flushTo = (end: number) => {
      if (end > from) parts.push(text.slice(from, end));
      from = end;
    };
    const cut = () => {
      if (parts.length > 0) slices.push(parts.length === 1 ? parts[0] : parts.join(""));
      parts = [];
      cost = 0;
    };
    /** Ends the hold before index `end`: the sequence goes on as it is, or, dropped, only its controls. */
    const release = (end: number, replacement?: string) => {
      flushTo(holdStart);
      if (this.dropping || replacement !== undefined) {
        parts.push(this.heldControls);
        if (replacement !== undefined && !this.dropping) parts.push(replacement);
        from = end;
      } else if (this.held !== "") {
        parts.push(this.held);
      }
      this.held = "";
      this.heldControls = "";
      this.heldLength = 0;
      this.dropping = false;
      holdStart = -1;
    };

    for (let i = 0; i < text.length;) {
      let code = text.charCodeAt(i);
      let next = i + 1;
      if (code >= 0xd800 && code < 0xdc00 && next < text.length) {
        const low = text.charCodeAt(next);
        if (low >= 0xdc00 && low < 0xe000) {
          code = ((code - 0xd800) << 10) + (low - 0xdc00) + 0x10000;
          next++;
        }
      }
      const t = table[(this.state << 8) | (code < nonAscii ? code : nonAscii)];
      const action = (t >> 4) as A;
      const to = (t & 15) as S;

      if (holdStart >= 0) {
        if (holds(to) && code !== 0x1b && code !== 0x9b) {
          // Still inside: a parameter, an intermediate, or a control the widget runs at once.
          if (action === A.Execute) {
            this.heldControls += text.slice(i, next);
            cost += executeCost(code, screen);
          }
          this.heldLength += next - i;
          if (this.heldLength > maxSequenceLength) this.dropping = true;
          this.step(action, to, code);
          i = next;
          continue;
        }
        if (action === A.CsiDispatch) {
          const plain = this.collect === 0;
          const limit = plain ? Math.max(1, countLimit(code, screen)) : Infinity;
          const count = Math.min(this.firstParam, limit);
          if (!this.dropping) cost += csiCost(code, count, plain, screen);
          release(next, this.firstParam > limit ? `\x1b[${limit}${String.fromCharCode(code)}` : undefined);
          this.step(action, to, code);
          i = next;
          if (cost >= this.budget) {
            flushTo(i);
            cut();
          }
          continue;
        }
        // Cut off (a new ESC, a control that aborts it) or no control sequence after all.
        release(i);
      }

      if (action === A.Print) {
        if (isZeroWidth(code)) {
          if (this.marks >= maxMarksPerCell) {
            flushTo(i);
            from = next;
            i = next;
            continue;
          }
          this.marks++;
        } else {
          this.marks = 0;
        }
        cost += 3;
      } else {
        cost += this.stepCost(action, code, screen);
      }
      this.step(action, to, code);
      if (holds(to)) {
        holdStart = i;
        this.heldLength = next - i;
      }
      i = next;
      if (holdStart < 0 && cost >= this.budget) {
        flushTo(i);
        cut();
      }
    }
    if (holdStart >= 0) {
      // The text ends inside a sequence: keep it for the next text.
      flushTo(holdStart);
      if (!this.dropping) this.held += text.slice(holdStart);
      from = text.length;
    }
    flushTo(text.length);
    cut();
    return slices;
  }

  private stepCost(action: A, code: number, screen: Screen): number {
    switch (action) {
      case A.Execute:
        return executeCost(code, screen);
      case A.EscDispatch:
        return escCost(code, this.intermediate, screen);
      case A.OscEnd:
      case A.DcsUnhook:
        return screenCost(screen);
      default:
        return 1;
    }
  }

  private step(action: A, to: S, code: number): void {
    switch (action) {
      case A.Clear:
        this.collect = 0;
        this.intermediate = 0;
        this.firstParam = 0;
        this.paramIndex = 0;
        break;
      case A.Collect:
        this.collect = (this.collect << 8) | code;
        if (code >= 0x20 && code < 0x30) this.intermediate = code;
        break;
      case A.Param:
        if (code === 0x3b || code === 0x3a) this.paramIndex++;
        else if (this.paramIndex === 0) this.firstParam = Math.min(this.firstParam * 10 + (code - 0x30), 0x7fffffff);
        break;
    }
    this.state = to;
  }
}
