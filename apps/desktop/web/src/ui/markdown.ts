// Markdown as the page shows it: marked with its defaults, then DOMPurify
// with style sheets, style attributes and forms taken out too, so rendered
// text can neither restyle nor overlay the page nor submit anything.
import DOMPurify from "dompurify";
import { marked } from "marked";

export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { async: false });
  return DOMPurify.sanitize(html, { FORBID_TAGS: ["style", "form"], FORBID_ATTR: ["style"] });
}

const openableSchemes = new Set(["http:", "https:", "mailto:", "tel:"]);

/**
 * The address a link in rendered text may be opened at: its href as written,
 * when that is an absolute http, https, mailto or tel URL; null otherwise.
 */
export function openableLink(href: string | null): string | null {
  if (href === null) return null;
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return null;
  }
  return openableSchemes.has(url.protocol) ? url.href : null;
}
