// Listens to an application event while the calling component is mounted.
import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "../api";

export function useEvent(name: string, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    // A subscription still being set up when the component goes is removed once it is.
    const sub: Promise<Unlisten> = listen(name, (e) => latest.current(e.payload));
    return () => {
      sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [name]);
}
