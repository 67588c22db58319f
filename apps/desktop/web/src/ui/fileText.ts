// Texts for files that the file views and the viewer share.

/**
 * A file name or path as shown. Names come as they are on disk: a byte that
 * is not UTF-8 arrives as a lone surrogate (U+DC80 to U+DCFF), which the
 * page keeps in its strings and sends back unchanged, so the application
 * acts on that very file. Shown, each lone surrogate is U+FFFD.
 */
export function shownName(text: string): string {
  return text.replace(/[\uD800-\uDFFF]/gu, "\uFFFD");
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
