// The inbox of the notifications the user's own scripts send to this device.
// Signed out, it only points to the account settings. The list, the open
// notification and the error live as long as the view.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { api, type NotificationDto } from "../../api";
import { pageStore, usePage } from "../../store";
import { ChevronLeftIcon, RefreshIcon } from "../../ui/icons";
import { useRealTouchDevice } from "../../ui/platform";
import "../../ui/mainViews.css";
import { NotificationDetail } from "./NotificationDetail";
import { NotificationRow } from "./NotificationRow";
import { deleteConfirmMs, isUnread } from "./notificationRules";
import { refreshBadge, useInbox } from "./useInbox";
import "./notifications.css";

function Header({ children }: { children?: ReactNode }) {
  return (
    <div className="sidebar-header notif-header">
      <h2>Notifications</h2>
      {children}
    </div>
  );
}

export function NotificationsView() {
  const loggedIn = usePage((s) => s.account?.loggedIn === true);
  if (loggedIn) return <Inbox />;
  return (
    <div className="keys-view notifications-view">
      <Header />
      <p className="hint">Sign in to receive push notifications on this device.</p>
      <button type="button" className="link-btn" onClick={() => pageStore.getState().setMainView("settings")}>
        Go to Settings → Account
      </button>
    </div>
  );
}

/** The row armed for deletion, disarmed after the confirmation window. */
function useArmedRow() {
  const [armed, setArmed] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const arm = (id: string) => {
    stop();
    setArmed(id);
    timer.current = setTimeout(() => {
      timer.current = null;
      setArmed(null);
    }, deleteConfirmMs);
  };
  const disarm = () => {
    stop();
    setArmed(null);
  };
  return { armed, arm, disarm };
}

function Inbox() {
  const nonce = usePage((s) => s.notificationsNonce);
  const pending = usePage((s) => s.pendingNotificationId);
  const touch = useRealTouchDevice();
  const inbox = useInbox(nonce);
  const [selected, setSelected] = useState<NotificationDto | null>(null);
  const [swipedOpen, setSwipedOpen] = useState<string | null>(null);
  const { armed, arm, disarm } = useArmedRow();

  const open = (n: NotificationDto) => {
    setSelected(n);
    if (!isUnread(n)) return;
    api.notifications.markRead(n.id).then(
      () => {
        const at = new Date().toISOString();
        inbox.setReadAt(n.id, at);
        setSelected((cur) => (cur?.id === n.id ? { ...cur, read_at: at } : cur));
        refreshBadge();
      },
      () => {},
    );
  };
  const latestOpen = useRef(open);
  useEffect(() => {
    latestOpen.current = open;
  });

  // A notification asked for from elsewhere: opened once listed; one reload when it is not.
  const retried = useRef<string | null>(null);
  const { list, loaded, loading, loadFirst } = inbox;
  useEffect(() => {
    if (pending === null || !loaded || loading) return;
    const found = list.find((n) => n.id === pending);
    if (found === undefined && retried.current !== pending) {
      retried.current = pending;
      void loadFirst();
      return;
    }
    retried.current = null;
    pageStore.getState().setPendingNotificationId(null);
    if (found !== undefined) latestOpen.current(found);
  }, [pending, list, loaded, loading, loadFirst]);

  const onDelete = (id: string) => {
    if (armed !== id) {
      arm(id);
      return;
    }
    disarm();
    setSwipedOpen(null);
    void inbox.remove(id);
  };

  if (selected !== null) {
    return (
      <div className="keys-view notifications-view">
        <Header>
          <button type="button" className="secondary" onClick={() => setSelected(null)}>
            <ChevronLeftIcon size={14} /> back
          </button>
        </Header>
        <NotificationDetail note={selected} />
      </div>
    );
  }
  return (
    <div className="keys-view notifications-view">
      <Header>
        <button type="button" className="secondary" disabled={loading} onClick={() => void loadFirst()}>
          <RefreshIcon size={14} /> refresh
        </button>
      </Header>
      {inbox.error !== null && <div className="connect-error">{inbox.error}</div>}
      <div className="notif-list">
        {list.map((n) => (
          <NotificationRow
            key={n.id}
            note={n}
            now={inbox.now}
            armed={armed === n.id}
            onOpen={() => open(n)}
            onDelete={() => onDelete(n.id)}
            touch={touch}
            swipedOpen={swipedOpen === n.id}
            onSwipe={(isOpen) => setSwipedOpen(isOpen ? n.id : null)}
          />
        ))}
      </div>
      {list.length === 0 && !loading && <p className="hint">No notifications yet.</p>}
      {loading && <p className="hint">loading…</p>}
      {inbox.more && (
        <button type="button" className="secondary notif-more" disabled={loading} onClick={inbox.loadMore}>
          load more
        </button>
      )}
    </div>
  );
}
