// The preview of the file a notification names: a session of its own on the
// saved host, one read of the file's head, and the text or its Markdown.
// The session is disconnected when the attachment goes or starts over, also
// when its connection completes only after that.
import { useEffect, useMemo, useRef, useState } from "react";
import { api, errorText, windowLabelOfPage } from "../../api";
import { pageStore, usePage } from "../../store";
import { MarkdownBlock } from "../../ui/MarkdownBlock";
import { decodeText, looksBinary } from "../../ui/viewer/load";
import "../../ui/viewer/viewer.css";
import { attachmentReadBytes, findAttachmentHost, isMarkdownPath } from "./notificationRules";

type Preview =
  { phase: "loading" } | { phase: "failed"; text: string } | { phase: "text"; text: string; truncated: boolean };

const loading: Preview = { phase: "loading" };

/** A failure of the attachment's own, shown as an error's text is. */
class AttachmentError extends Error {}

/** Forgets a session whose answer is no longer wanted. */
function drop(sessionId: number) {
  api.ssh.disconnect(sessionId).catch(() => {});
}

async function readPreview(hostId: string, path: string, keep: (sessionId: number) => boolean): Promise<Preview> {
  const sessionId = await api.ssh.connectSftpHost(await windowLabelOfPage(), hostId, null);
  if (!keep(sessionId)) return loading;
  const read = await api.sftp.readFile(sessionId, path, attachmentReadBytes);
  const bytes = read.data;
  if (looksBinary(bytes)) throw new AttachmentError("binary file, preview unavailable");
  return { phase: "text", text: decodeText(bytes), truncated: read.truncated };
}

export function NotificationAttachment({ hostName, path }: { hostName: string; path: string }) {
  const hosts = usePage((s) => s.hosts);
  // Each host, path and host list is one attempt; what it shows is kept beside it.
  const attempt = useMemo(() => ({ hostName, path, hosts }), [hostName, path, hosts]);
  const [shown, setShown] = useState<{ attempt: typeof attempt; preview: Preview } | null>(null);
  const askedForHosts = useRef(false);

  useEffect(() => {
    let live = true;
    let sessionId: number | null = null;
    const show = (preview: Preview) => {
      if (live) setShown({ attempt, preview });
    };
    const fail = (text: string) => show({ phase: "failed", text });
    const host = findAttachmentHost(attempt.hosts, attempt.hostName);
    if (host === undefined && attempt.hosts.length === 0 && !askedForHosts.current) {
      // Arriving hosts start a new attempt.
      askedForHosts.current = true;
      pageStore
        .getState()
        .refreshHosts()
        .catch(() => fail(`Error: host "${attempt.hostName}" not found`));
    } else if (host === undefined) {
      fail(`Error: host "${attempt.hostName}" not found`);
    } else {
      const keep = (id: number) => {
        if (!live) drop(id);
        else sessionId = id;
        return live;
      };
      readPreview(host.id, attempt.path, keep).then(
        (preview) => {
          if (preview.phase !== "loading") show(preview);
        },
        (e: unknown) => fail(e instanceof AttachmentError ? `Error: ${e.message}` : errorText(e)),
      );
    }
    return () => {
      live = false;
      if (sessionId !== null) drop(sessionId);
    };
  }, [attempt]);

  const preview = shown?.attempt === attempt ? shown.preview : loading;
  if (preview.phase === "loading") return <p className="hint">loading file…</p>;
  if (preview.phase === "failed") return <p className="hint">preview unavailable: {preview.text}</p>;
  return (
    <>
      {preview.truncated && <p className="hint">file truncated to 256 KB for preview.</p>}
      {isMarkdownPath(attempt.path) ? (
        <MarkdownBlock className="notif-detail-body viewer-markdown" text={preview.text} />
      ) : (
        <pre className="viewer-text notif-file-body">{preview.text}</pre>
      )}
    </>
  );
}
