// Follows an application event (one of `events`' subscriptions) while the
// calling component is mounted.
import { useEffect, useRef } from "react";
import type { Unlisten } from "../api";

export function useEvent<T extends unknown[]>(
  subscribe: (handler: (...payload: T) => void) => Promise<Unlisten>,
  handler: (...payload: T) => void,
) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    // A subscription still being set up when the component goes is removed once it is.
    const sub = subscribe((...payload) => latest.current(...payload));
    return () => {
      sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [subscribe]);
}
