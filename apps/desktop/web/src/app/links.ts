// Links in rendered content never navigate the page: a click that asks for a
// new window (target _blank, or Ctrl/Shift held) on an http, https, mailto or
// tel link goes to the system's default handler instead.
import { api, errorText } from "../api";

const openerSchemes = new Set(["http:", "https:", "mailto:", "tel:"]);

export interface LinkClick {
  button: number;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  target: string;
  href: string;
}

/** The URL to hand to the opener, or null when the click is not for it. */
export function openerUrlFor(click: LinkClick): string | null {
  if (click.button !== 0 || click.metaKey || click.altKey) return null;
  if (click.target !== "_blank" && !click.ctrlKey && !click.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(click.href);
  } catch {
    return null;
  }
  return openerSchemes.has(url.protocol) ? url.href : null;
}

export function installLinkHandler(doc: Document): void {
  doc.addEventListener("click", (e) => {
    const anchor = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!anchor) return;
    const url = openerUrlFor({
      button: e.button,
      metaKey: e.metaKey,
      altKey: e.altKey,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      target: anchor.target,
      href: anchor.href,
    });
    if (url === null) return;
    e.preventDefault();
    api.plugins.openUrl(url).catch((err: unknown) => console.error("open_url failed:", errorText(err)));
  });
}
