// The notifications loaded so far, page by page in the server's order, and
// what changes them here: a read mark, a deletion. An answer that arrives
// after a newer first page was asked for, or after the view went, is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, errorText, type NotificationDto } from "../../api";
import { pageStore } from "../../store";
import { pageSize } from "./notificationRules";

/** Asks for the unread count again; a failure keeps the badge. */
export function refreshBadge() {
  api.notifications
    .unreadCount()
    .then((n) => pageStore.getState().setUnreadCount(n))
    .catch(() => {});
}

/** The inbox of the signed-in account; a change of `nonce` loads the first page again. */
export function useInbox(nonce: number) {
  const [list, setList] = useState<NotificationDto[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [more, setMore] = useState(false);
  /** Whether a first page has come back (or failed) at least once. */
  const [loaded, setLoaded] = useState(false);
  /** The clock when the list last arrived: rows tell their age against it. */
  const [now, setNow] = useState(() => Date.now());
  // Each first page starts a new generation; answers of older ones are dropped.
  const generation = useRef(0);
  const loadingRef = useRef(false);

  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const fetchPage = useCallback(async (before: string | null) => {
    const gen = before === null ? ++generation.current : generation.current;
    loadingRef.current = true;
    setLoading(true);
    try {
      const page = await api.notifications.list(before, pageSize);
      if (gen !== generation.current) return;
      setList((old) => (before === null ? page : [...old, ...page]));
      setNow(Date.now());
      setMore(page.length === pageSize);
      setError(null);
    } catch (e) {
      if (gen === generation.current) setError(errorText(e));
    } finally {
      if (gen === generation.current) {
        loadingRef.current = false;
        setLoading(false);
        setLoaded(true);
      }
    }
  }, []);

  const loadFirst = useCallback(() => fetchPage(null), [fetchPage]);

  const loadMore = () => {
    const last = list.at(-1);
    if (loadingRef.current || last === undefined) return;
    void fetchPage(last.id);
  };

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the request and its loading flag start together
    void loadFirst();
  }, [nonce, loadFirst]);

  const setReadAt = (id: string, at: string) =>
    setList((old) => old.map((n) => (n.id === id ? { ...n, read_at: at } : n)));

  const remove = async (id: string) => {
    try {
      await api.notifications.delete(id);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setList((old) => old.filter((n) => n.id !== id));
    setError(null);
    refreshBadge();
  };

  return { list, now, loading, loaded, error, more, loadFirst, loadMore, setReadAt, remove };
}
