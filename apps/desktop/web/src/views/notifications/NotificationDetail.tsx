// One notification in full: its Markdown body (written by whoever holds one
// of the user's API keys, so it goes through the sanitising Markdown block),
// and for a file notification the file's place, its preview and "Open File".
import type { NotificationDto } from "../../api";
import { pageStore } from "../../store";
import { localDateTime } from "../../ui/dateText";
import { MarkdownBlock } from "../../ui/MarkdownBlock";
import "../../ui/viewer/viewer.css";
import { NotificationAttachment } from "./NotificationAttachment";
import { KindIcon } from "./NotificationRow";
import { parseSftpPayload } from "./notificationRules";

function openFile(hostName: string, path: string) {
  const s = pageStore.getState();
  s.setPendingSftpView({ hostName, path });
  s.ensureSftpTab();
}

export function NotificationDetail({ note }: { note: NotificationDto }) {
  const file = note.kind === "sftp" ? parseSftpPayload(note.payload) : null;
  return (
    <div className="notif-detail">
      <div className="notif-detail-head">
        <KindIcon kind={note.kind} size={20} />
        <h3>{note.title}</h3>
      </div>
      <p className="hint">{localDateTime(note.created_at)}</p>
      {note.body !== "" && <MarkdownBlock className="notif-detail-body viewer-markdown" text={note.body} />}
      {file !== null && (
        <div className="notif-sftp-box">
          <div className="notif-sftp-place">
            {file.host}:{file.path}
          </div>
          <NotificationAttachment hostName={file.host} path={file.path} />
          <button type="button" className="primary" onClick={() => openFile(file.host, file.path)}>
            Open File
          </button>
        </div>
      )}
    </div>
  );
}
