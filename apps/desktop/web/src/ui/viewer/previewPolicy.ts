// The HTML preview's own policy: no script, no remote load of any kind; only
// inline styles and data: images, fonts and media.
export const previewPolicyTag =
  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; " +
  'img-src data:; font-src data:; media-src data:">';

/** The document with the policy first: right after a leading doctype, else at the very start. */
export function withPreviewPolicy(html: string): string {
  const start = html.length - html.trimStart().length;
  if (html.slice(start, start + 9).toLowerCase() === "<!doctype") {
    // A doctype ends at its first ">", quotes or not.
    const end = html.indexOf(">", start);
    if (end >= 0) return html.slice(0, end + 1) + previewPolicyTag + html.slice(end + 1);
  }
  return previewPolicyTag + html;
}
