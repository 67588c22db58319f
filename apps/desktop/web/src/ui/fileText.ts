// Texts for files that the file views and the viewer share.
import type { SftpEntry } from "../api";

/** One run of a name as drawn: text as it is, or one character's escape. */
export interface NamePart {
  text: string;
  escaped: boolean;
}

/**
 * What a name may hold that draws as nothing, breaks the line or turns the
 * text around it, so that one name would pass for another: controls, line
 * and paragraph separators, bidi controls and the other invisible format
 * characters, and lone surrogates. The joiners (U+200C, U+200D) stay: emoji
 * and several scripts need them drawn as they are.
 */
const hiddenChar = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/u;
const isHidden = (ch: string) => hiddenChar.test(ch) && ch !== "\u200c" && ch !== "\u200d";
const shortEscapes: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t" };

/**
 * The escape a hidden character is drawn as. Names come as they are on disk:
 * a byte that is not UTF-8 arrives as a lone surrogate (U+DC80 to U+DCFF),
 * which the page keeps in its strings and sends back unchanged, so the
 * application acts on that very file; it is drawn as the byte ("\xFF"),
 * never as U+FFFD, which a name may hold for real.
 */
function escapeOf(ch: string): string {
  const cp = ch.codePointAt(0) ?? 0;
  if (cp >= 0xdc80 && cp <= 0xdcff) return `\\x${(cp - 0xdc00).toString(16).toUpperCase()}`;
  const hex = cp.toString(16).toUpperCase();
  return shortEscapes[ch] ?? (cp > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, "0")}`);
}

/** A name in runs: text drawn as it is, and each hidden character as its escape. */
export function nameParts(name: string): NamePart[] {
  if (!hiddenChar.test(name)) return [{ text: name, escaped: false }];
  const parts: NamePart[] = [];
  let run = "";
  for (const ch of name) {
    if (!isHidden(ch)) {
      run += ch;
      continue;
    }
    if (run) parts.push({ text: run, escaped: false });
    run = "";
    parts.push({ text: escapeOf(ch), escaped: true });
  }
  if (run) parts.push({ text: run, escaped: false });
  return parts;
}

/** A file name or path as plain text (a tooltip, a label): each hidden character as its escape. */
export function shownName(text: string): string {
  return nameParts(text)
    .map((p) => p.text)
    .join("");
}

/** "folder", the lower-case extension (not of a dot-file), else "file". */
export function kindOf(entry: Pick<SftpEntry, "name" | "isDir">): string {
  if (entry.isDir) return "folder";
  const dot = entry.name.lastIndexOf(".");
  return dot > 0 ? entry.name.slice(dot + 1).toLowerCase() : "file";
}

/** A directory and a name joined with one "/". */
export function joinPath(dir: string, name: string): string {
  return dir === "/" ? `/${name}` : `${dir}/${name}`;
}

const KiB = 1024;
const MiB = KiB * 1024;
const GiB = MiB * 1024;

/** A byte count as "-", "n B", or one decimal of K, M or G. */
export function formatSize(n: number | null): string {
  if (n === null) return "-";
  if (n < KiB) return `${n} B`;
  if (n < MiB) return `${(n / KiB).toFixed(1)} K`;
  if (n < GiB) return `${(n / MiB).toFixed(1)} M`;
  return `${(n / GiB).toFixed(1)} G`;
}

/**
 * The browser's local date and time as `toLocaleString()` writes it, made
 * once: WebKit sets up a formatter of its own for each such call, a good
 * part of the time a screen of rows took to draw.
 */
const dateTime = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "numeric",
  second: "numeric",
});

/** Seconds since 1970 as the browser's local date and time; "-" for none. */
export function formatDate(t: number | null): string {
  if (t === null) return "-";
  const date = new Date(t * 1000);
  return Number.isNaN(date.getTime()) ? date.toLocaleString() : dateTime.format(date);
}
