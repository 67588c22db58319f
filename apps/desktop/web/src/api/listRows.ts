// A long listing held as a few large values instead of an object (and its
// strings) per name: the names and paths each as one text, the rest in typed
// arrays. A million entry objects on the page's thread cost collections of
// the heap that held it for hundreds of milliseconds at a time. The rows are
// an array to every view; an entry object is made only for a row read (a row
// drawn, clicked, selected, dragged), and the same one each time. The
// functions that pass over a whole listing (its order, the shown rows, the
// selection) read the columns here instead.
import type { SftpEntry } from "./sftp";

/** A listing as the parsing worker hands it over; the typed arrays' buffers travel by transfer. */
export interface PackedListing {
  count: number;
  /**
   * The names joined by NULs as UTF-8 (a long text handed over is copied on
   * the page's thread; bytes travel by transfer); name `i` is
   * `text.slice(nameAt[i], nameAt[i + 1] - 1)` of their decoded text, and
   * the bytes from `nameBytesAt[i]` to `nameBytesAt[i + 1] - 1`: a row drawn
   * decodes its own name, a pass over them all the whole text once.
   */
  names: Uint8Array<ArrayBuffer>;
  nameAt: Uint32Array<ArrayBuffer>;
  nameBytesAt: Uint32Array<ArrayBuffer>;
  /** How many names begin with a dot. */
  dotted: number;
  /** Each path is this followed by its name; or, with `paths`, the paths joined as the names are. */
  pathPrefix: string;
  paths: Uint8Array<ArrayBuffer> | null;
  pathAt: Uint32Array<ArrayBuffer> | null;
  /** Per row: IS_DIR, IS_LINK, NO_SIZE, NO_MODIFIED, DOTTED. */
  flags: Uint8Array<ArrayBuffer>;
  size: Float64Array<ArrayBuffer>;
  modified: Float64Array<ArrayBuffer>;
  /** Per row: an index into `perms`, or -1 for none. */
  perm: Int32Array<ArrayBuffer>;
  perms: string[];
}

export const IS_DIR = 1;
const IS_LINK = 2;
const NO_SIZE = 4;
const NO_MODIFIED = 8;
const DOTTED = 16;

/** The keys of a listing's item, in the order the back end writes them. */
const itemKeys = "name,path,isDir,isSymlink,size,modified,permissions";

const numberOrNull = (v: unknown) => v === null || (typeof v === "number" && Number.isFinite(v));

/** Whether `item` is an entry of exactly the shape a packed row gives back. */
function plainEntry(item: unknown): item is SftpEntry {
  if (item === null || typeof item !== "object" || Array.isArray(item)) return false;
  const e = item as Record<string, unknown>;
  return (
    typeof e.name === "string" &&
    typeof e.path === "string" &&
    typeof e.isDir === "boolean" &&
    typeof e.isSymlink === "boolean" &&
    numberOrNull(e.size) &&
    numberOrNull(e.modified) &&
    (e.permissions === null || typeof e.permissions === "string") &&
    Object.keys(e).join(",") === itemKeys
  );
}

const encoder = new TextEncoder();
const utf8 = new TextDecoder();

/** The UTF-8 length of a text with no lone surrogate. */
function utf8Length(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    // Two bytes from U+0080, three from U+0800; a surrogate pair (four bytes) counts 2 + 2.
    if (c >= 0x80) n += c >= 0x800 && (c < 0xd800 || c > 0xdfff) ? 2 : 1;
  }
  return n;
}
const loneSurrogate = /[\uD800-\uDFFF]/u;

/** A listing's per-row columns for `count` rows, to be filled. */
export function rowColumns(count: number) {
  return {
    nameAt: new Uint32Array(count + 1),
    nameBytesAt: new Uint32Array(count + 1),
    flags: new Uint8Array(count),
    size: new Float64Array(count),
    modified: new Float64Array(count),
    perm: new Int32Array(count),
  };
}

/** A listing's permission texts, each kept once: a row holds its text's index, -1 for none. */
export class PermTable {
  readonly perms: string[] = [];
  private readonly index = new Map<string, number>();

  at(text: string | null): number {
    if (text === null) return -1;
    let at = this.index.get(text);
    if (at === undefined) {
      at = this.perms.length;
      this.perms.push(text);
      this.index.set(text, at);
    }
    return at;
  }
}

/** Paths joined by NULs as the names are, and where each begins; null where one cannot be UTF-8. */
export function joinedPaths(
  each: readonly string[],
): { paths: Uint8Array<ArrayBuffer>; pathAt: Uint32Array<ArrayBuffer> } | null {
  const joined = each.join("\0");
  if (loneSurrogate.test(joined)) return null;
  const pathAt = new Uint32Array(each.length + 1);
  for (let i = 0; i < each.length; i++) pathAt[i + 1] = pathAt[i] + each[i].length + 1;
  return { paths: encoder.encode(joined), pathAt };
}

/** Packs a listing's items as they come (the worker's side); any item of another shape leaves it unpacked. */
export class ListingPacker {
  private entries: SftpEntry[] = [];
  private fits = true;

  /** Takes the next items; false once some item cannot be packed. */
  add(items: readonly unknown[]): boolean {
    if (!this.fits) return false;
    for (const item of items) {
      if (!plainEntry(item)) return (this.fits = false);
      this.entries.push(item);
    }
    return true;
  }

  /** The packed listing, or null when some item had another shape. */
  done(): PackedListing | null {
    if (!this.fits) return null;
    const { entries } = this;
    const count = entries.length;
    const names = entries.map((e) => e.name).join("\0");
    // UTF-8 cannot carry a lone surrogate: such a listing stays as it is.
    if (loneSurrogate.test(names)) return null;
    const columns = rowColumns(count);
    const { nameAt, nameBytesAt, flags, size, modified, perm } = columns;
    const table = new PermTable();
    let dotted = 0;
    let byteEnd = 0;
    const first = entries[0];
    const pathPrefix =
      first && first.path.endsWith(first.name) ? first.path.slice(0, first.path.length - first.name.length) : "";
    let prefixed = first !== undefined;
    let nameEnd = 0;
    for (let i = 0; i < count; i++) {
      const e = entries[i];
      nameAt[i] = nameEnd;
      nameEnd += e.name.length + 1;
      nameBytesAt[i] = byteEnd;
      byteEnd += utf8Length(e.name) + 1;
      const dot = e.name.startsWith(".");
      if (dot) dotted++;
      prefixed &&=
        e.path.length === pathPrefix.length + e.name.length && e.path.startsWith(pathPrefix) && e.path.endsWith(e.name);
      flags[i] =
        (e.isDir ? IS_DIR : 0) |
        (e.isSymlink ? IS_LINK : 0) |
        (e.size === null ? NO_SIZE : 0) |
        (e.modified === null ? NO_MODIFIED : 0) |
        (dot ? DOTTED : 0);
      size[i] = e.size ?? 0;
      modified[i] = e.modified ?? 0;
      perm[i] = table.at(e.permissions);
    }
    nameAt[count] = nameEnd;
    nameBytesAt[count] = byteEnd;
    const paths = prefixed ? null : joinedPaths(entries.map((e) => e.path));
    if (!prefixed && !paths) return null;
    this.entries = [];
    return {
      ...columns,
      count,
      names: encoder.encode(names),
      dotted,
      pathPrefix: prefixed ? pathPrefix : "",
      paths: paths?.paths ?? null,
      pathAt: paths?.pathAt ?? null,
      perms: table.perms,
    };
  }
}

/** The buffers of a packed listing, to transfer. */
export const packedBuffers = (p: PackedListing): ArrayBuffer[] =>
  [p.names, p.nameAt, p.nameBytesAt, p.paths, p.pathAt, p.flags, p.size, p.modified, p.perm].flatMap((a) =>
    a ? [a.buffer] : [],
  );

/** A packed listing on the page: its rows read one at a time, each entry made once. */
class PackedStore {
  private readonly made = new Map<number, SftpEntry>();
  /** Lower-case names as one text, made at the first filter; null where lower case changes a name's length. */
  private lowered: string | null | undefined;

  /** The names' text, decoded at the first pass over them all. */
  private text: string | null = null;
  private paths: string | null | undefined;

  constructor(readonly p: PackedListing) {}

  private get names(): string {
    return (this.text ??= utf8.decode(this.p.names));
  }

  name(i: number): string {
    const { p, text } = this;
    if (text !== null) return text.slice(p.nameAt[i], p.nameAt[i + 1] - 1);
    return utf8.decode(p.names.subarray(p.nameBytesAt[i], p.nameBytesAt[i + 1] - 1));
  }

  /** Reads every name from here on: the text is decoded once instead of a name at a time. */
  readingAll(): void {
    void this.names;
  }
  path(i: number): string {
    const { p } = this;
    const paths = (this.paths ??= p.paths && utf8.decode(p.paths));
    return paths === null ? p.pathPrefix + this.name(i) : paths.slice(p.pathAt![i], p.pathAt![i + 1] - 1);
  }
  isDir(i: number): boolean {
    return (this.p.flags[i] & IS_DIR) !== 0;
  }
  size(i: number): number | null {
    return this.p.flags[i] & NO_SIZE ? null : this.p.size[i];
  }
  modified(i: number): number | null {
    return this.p.flags[i] & NO_MODIFIED ? null : this.p.modified[i];
  }
  /** Whether the name begins with a dot. */
  dotted(i: number): boolean {
    return (this.p.flags[i] & DOTTED) !== 0;
  }

  entry(i: number): SftpEntry {
    let e = this.made.get(i);
    if (!e) {
      const { flags, perm, perms } = this.p;
      e = {
        name: this.name(i),
        path: this.path(i),
        isDir: (flags[i] & IS_DIR) !== 0,
        isSymlink: (flags[i] & IS_LINK) !== 0,
        size: this.size(i),
        modified: this.modified(i),
        permissions: perm[i] < 0 ? null : perms[perm[i]],
      };
      this.made.set(i, e);
    }
    return e;
  }

  /** Marks in `hit` the rows whose lower-case name holds `needle` (not empty). */
  matching(needle: string): Uint8Array {
    const { names } = this;
    const { count, nameAt } = this.p;
    const hit = new Uint8Array(count);
    if (this.lowered === undefined) {
      const lower = names.toLowerCase();
      this.lowered = lower.length === names.length ? lower : null;
    }
    const lower = this.lowered;
    if (lower === null) {
      for (let i = 0; i < count; i++) if (this.name(i).toLowerCase().includes(needle)) hit[i] = 1;
      return hit;
    }
    // Every place the needle occurs, each found in its row; a place across two names is none.
    for (let at = lower.indexOf(needle); at >= 0;) {
      let lo = 0;
      let hi = count - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (nameAt[mid] <= at) lo = mid;
        else hi = mid - 1;
      }
      if (at + needle.length <= nameAt[lo + 1] - 1) {
        hit[lo] = 1;
        at = lower.indexOf(needle, nameAt[lo + 1]);
      } else at = lower.indexOf(needle, at + 1);
    }
    return hit;
  }
}

/** Rows of a packed listing: row `k` is the store's row `order[k]` (or `k` itself). */
interface PackedRows {
  store: PackedStore;
  order: Int32Array | null;
}

const packedRows = new WeakMap<object, PackedRows>();

function isIndex(key: string, count: number): number {
  const c = key.charCodeAt(0);
  if (c < 0x30 || c > 0x39) return -1;
  const i = Number(key);
  return Number.isInteger(i) && i < count && String(i) === key ? i : -1;
}

function rowsView(store: PackedStore, order: Int32Array | null): SftpEntry[] {
  const count = order ? order.length : store.p.count;
  const at = order ? (k: number) => order[k] : (k: number) => k;
  const rows = new Proxy([] as SftpEntry[], {
    get(target, key, receiver) {
      if (typeof key === "string") {
        if (key === "length") return count;
        const k = isIndex(key, count);
        if (k >= 0) return store.entry(at(k));
      }
      return Reflect.get(target, key, receiver) as unknown;
    },
    has(target, key) {
      if (typeof key === "string" && isIndex(key, count) >= 0) return true;
      return Reflect.has(target, key);
    },
    // Listed as an array's own elements, so that a copy or a comparison sees every row.
    ownKeys(target) {
      return [...Array.from({ length: count }, (_, k) => String(k)), ...Reflect.ownKeys(target)];
    },
    getOwnPropertyDescriptor(target, key) {
      if (typeof key === "string") {
        const k = isIndex(key, count);
        if (k >= 0) return { value: store.entry(at(k)), writable: false, enumerable: true, configurable: true };
        if (key === "length") return { ...Reflect.getOwnPropertyDescriptor(target, key), value: count };
      }
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    // Rows are read, never written: a write is a fault to see, not to lose.
    set: () => false,
    deleteProperty: () => false,
    defineProperty: () => false,
  });
  packedRows.set(rows, { store, order });
  return rows;
}

/** A packed listing as its rows, in the order it was packed. */
export const listingRows = (p: PackedListing): SftpEntry[] => rowsView(new PackedStore(p), null);

/** Whether `rows` are held packed (and so already in listing order, as the worker put them). */
export const isPacked = (rows: readonly SftpEntry[]) => packedRows.has(rows);

/** The rows at positions `picks` of `rows`, in that order. */
export function rowsAt(rows: readonly SftpEntry[], picks: ArrayLike<number>): SftpEntry[] {
  const packed = packedRows.get(rows);
  if (!packed) return Array.from(picks, (k) => rows[k]);
  const { store, order } = packed;
  return rowsView(store, order ? Int32Array.from(picks, (k) => order[k]) : Int32Array.from(picks));
}

/** What whole-listing passes read of each row, by its position in `rows`, with no entry made for it. */
export interface RowColumns {
  length: number;
  name(k: number): string;
  path(k: number): string;
  isDir(k: number): boolean;
  size(k: number): number | null;
  modified(k: number): number | null;
  /** Whether the name begins with a dot. */
  dotted(k: number): boolean;
  /** Whether no name begins with a dot, when that is known without a pass; else null. */
  noneDotted: boolean | null;
  /** Before a pass that reads every name or path. */
  readingAll(): void;
  /** Marks the positions whose lower-case name holds `needle` (not empty). */
  matching(needle: string): Uint8Array;
}

export function columnsOf(rows: readonly SftpEntry[]): RowColumns {
  const packed = packedRows.get(rows);
  if (!packed)
    return {
      length: rows.length,
      name: (k) => rows[k].name,
      path: (k) => rows[k].path,
      isDir: (k) => rows[k].isDir,
      size: (k) => rows[k].size,
      modified: (k) => rows[k].modified,
      dotted: (k) => rows[k].name.startsWith("."),
      noneDotted: null,
      readingAll: () => {},
      matching: (needle) => Uint8Array.from(rows, (e) => Number(e.name.toLowerCase().includes(needle))),
    };
  const { store, order } = packed;
  const at = order ? (k: number) => order[k] : (k: number) => k;
  return {
    length: order ? order.length : store.p.count,
    name: (k) => store.name(at(k)),
    path: (k) => store.path(at(k)),
    isDir: (k) => store.isDir(at(k)),
    size: (k) => store.size(at(k)),
    modified: (k) => store.modified(at(k)),
    dotted: (k) => store.dotted(at(k)),
    noneDotted: store.p.dotted === 0,
    readingAll: () => store.readingAll(),
    matching(needle) {
      const hit = store.matching(needle);
      return order ? Uint8Array.from(order, (i) => hit[i]) : hit;
    },
  };
}

/** The positions that pass `test`, in their order. */
function positionsWhere(cols: RowColumns, test: (k: number) => boolean): number[] {
  const picks: number[] = [];
  for (let k = 0; k < cols.length; k++) if (test(k)) picks.push(k);
  return picks;
}

/** The rows whose path passes `test`, in their order; an entry is made only for those. */
export function rowsWherePath(rows: readonly SftpEntry[], test: (path: string) => boolean): SftpEntry[] {
  if (!packedRows.has(rows)) return rows.filter((e) => test(e.path));
  const cols = columnsOf(rows);
  cols.readingAll();
  return Array.from(
    positionsWhere(cols, (k) => test(cols.path(k))),
    (k) => rows[k],
  );
}

/** The rows at the positions that pass `test`, in their order; for packed rows a view, no entry made. */
export function rowsWhere(rows: readonly SftpEntry[], test: (c: RowColumns, k: number) => boolean): SftpEntry[] {
  const cols = columnsOf(rows);
  cols.readingAll();
  return rowsAt(
    rows,
    positionsWhere(cols, (k) => test(cols, k)),
  );
}

/** The position of the first row whose path passes `test`, or -1; no entry made on the way. */
export function findPath(rows: readonly SftpEntry[], test: (path: string) => boolean): number {
  if (!packedRows.has(rows)) return rows.findIndex((e) => test(e.path));
  const cols = columnsOf(rows);
  cols.readingAll();
  for (let k = 0; k < cols.length; k++) if (test(cols.path(k))) return k;
  return -1;
}

/** The rows whose name does not begin with a dot, in their order; no entry made for a packed row passed over. */
export function withoutDotFiles(rows: readonly SftpEntry[]): SftpEntry[] {
  if (!packedRows.has(rows)) return rows.filter((e) => !e.name.startsWith("."));
  const cols = columnsOf(rows);
  if (cols.noneDotted) return rows as SftpEntry[];
  const picks = positionsWhere(cols, (k) => !cols.dotted(k));
  return picks.length === cols.length ? (rows as SftpEntry[]) : rowsAt(rows, picks);
}

/** Whether two byte columns hold the same bytes; four at a time where both allow it. */
function sameBytes(a: Uint8Array | null, b: Uint8Array | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.length !== b.length) return false;
  let i = 0;
  if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const words = a.length >> 2;
    const x = new Int32Array(a.buffer, a.byteOffset, words);
    const y = new Int32Array(b.buffer, b.byteOffset, words);
    for (; i < words; i++) if (x[i] !== y[i]) return false;
    i = words << 2;
  }
  for (; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Whether two listings hold the same paths in the same order: a folder listed
 * again unchanged. Packed ones compare their bytes, no row read.
 */
export function samePaths(a: readonly SftpEntry[], b: readonly SftpEntry[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  const [x, y] = [packedRows.get(a), packedRows.get(b)];
  if (x && y && !x.order && !y.order) {
    const [p, q] = [x.store.p, y.store.p];
    return p.pathPrefix === q.pathPrefix && sameBytes(p.names, q.names) && sameBytes(p.paths, q.paths);
  }
  const [c, d] = [columnsOf(a), columnsOf(b)];
  c.readingAll();
  d.readingAll();
  for (let k = 0; k < c.length; k++) if (c.path(k) !== d.path(k)) return false;
  return true;
}
