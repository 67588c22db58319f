// The inbox's rules apart from its components: times, the file a
// notification names, the saved host that holds it, and which files show
// as Markdown.
import type { HostEntry, NotificationDto } from "../../api";

export const pageSize = 50;
export const deleteConfirmMs = 3000;
/** The most of a file the attachment reads. */
export const attachmentReadBytes = 262_144;

export const isUnread = (n: Pick<NotificationDto, "read_at">) => n.read_at === null || n.read_at === undefined;

/** How long ago a time was, against `now` (ms since 1970); the text itself when it is no date. */
export function relativeTime(text: string, now: number): string {
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text;
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 60) return "just now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return new Date(t).toLocaleDateString();
}

/**
 * The host and absolute path of a file notification's payload ("sftp://"
 * or nothing, the host, the path); null when it names no file.
 */
export function parseSftpPayload(payload: string): { host: string; path: string } | null {
  const rest = payload.startsWith("sftp://") ? payload.slice("sftp://".length) : payload;
  const slash = rest.indexOf("/");
  if (slash <= 0) return null;
  return { host: rest.slice(0, slash), path: rest.slice(slash) };
}

/** The first saved host whose name or address is the payload's host, exactly. */
export function findAttachmentHost(hosts: readonly HostEntry[], host: string): HostEntry | undefined {
  return hosts.find((h) => h.name === host || h.host === host);
}

export const isMarkdownPath = (path: string) => /\.(md|markdown)$/i.test(path);
