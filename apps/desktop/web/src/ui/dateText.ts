// Date-time texts from the account server, as the page shows them.

/** A date-time as local date and time; the text itself when it is no date. */
export function localDateTime(text: string): string {
  const t = Date.parse(text);
  return Number.isNaN(t) ? text : new Date(t).toLocaleString();
}
