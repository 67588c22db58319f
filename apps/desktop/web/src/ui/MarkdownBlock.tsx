// Rendered Markdown. Its links never open in the page: a click (or a middle
// click) on one is always cancelled here, and only an absolute http, https,
// mailto or tel link goes to the system's opener.
import { useEffect, useMemo, useRef } from "react";
import { api, errorText } from "../api";
import { openableLink, renderMarkdown } from "./markdown";

function onLinkClick(this: HTMLElement, e: MouseEvent) {
  const link = (e.target as Element | null)?.closest?.("a[href], area[href]");
  if (!link || !this.contains(link)) return;
  e.preventDefault();
  e.stopPropagation();
  const url = openableLink(link.getAttribute("href"));
  if (url !== null) api.plugins.openUrl(url).catch((err: unknown) => console.error("open_url failed:", errorText(err)));
}

export function MarkdownBlock({ text, className }: { text: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.addEventListener("click", onLinkClick);
    el.addEventListener("auxclick", onLinkClick);
    return () => {
      el.removeEventListener("click", onLinkClick);
      el.removeEventListener("auxclick", onLinkClick);
    };
  }, []);
  return <div ref={ref} className={className} dangerouslySetInnerHTML={{ __html: html }} />;
}
