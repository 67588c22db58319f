// Page-wide values and rules that several views share.
import { useEffect, useState, useSyncExternalStore } from "react";
import { api } from "../api";

export function detectTouchPlatform(userAgent: string, platform: string, maxTouchPoints: number): boolean {
  return /iPhone|iPad|iPod/.test(userAgent) || (platform === "MacIntel" && maxTouchPoints > 1);
}

export const isTouchPlatform =
  typeof navigator !== "undefined" &&
  detectTouchPlatform(navigator.userAgent, navigator.platform, navigator.maxTouchPoints ?? 0);

// iosOnMac: false until the app says otherwise (asked once at load on touch platforms).
let iosOnMacValue = false;
const iosOnMacListeners = new Set<() => void>();

export function askIosOnMac(): void {
  api.platform
    .iosOnMac()
    .then((answer) => {
      if (answer !== iosOnMacValue) {
        iosOnMacValue = answer === true;
        for (const l of iosOnMacListeners) l();
      }
    })
    .catch(() => {});
}

export function useIosOnMac(): boolean {
  return useSyncExternalStore(
    (l) => {
      iosOnMacListeners.add(l);
      return () => iosOnMacListeners.delete(l);
    },
    () => iosOnMacValue,
  );
}

export function useRealTouchDevice(): boolean {
  const iosOnMac = useIosOnMac();
  return isTouchPlatform && !iosOnMac;
}

export function useCompactLayout(): boolean {
  const realTouch = useRealTouchDevice();
  const [narrow, setNarrow] = useState(() => window.innerWidth < 700);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < 700);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return realTouch || narrow;
}

// useSandboxed: the first answer of local_sandboxed is kept for the page's life.
let sandboxedKnown: boolean | null = null;

export function useSandboxed(): boolean {
  const [value, setValue] = useState(sandboxedKnown ?? false);
  useEffect(() => {
    if (sandboxedKnown !== null) return;
    let live = true;
    api.local
      .sandboxed()
      .then((answer) => {
        sandboxedKnown = answer === true;
        if (live) setValue(sandboxedKnown);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return value;
}

const avatarColors = [
  "#f2b25c",
  "#7fb3e0",
  "#8fce8f",
  "#d795c0",
  "#7fcfc4",
  "#b3a1e0",
  "#ef9b87",
  "#a8c66c",
  "#e0c36a",
  "#8fb8d9",
];

export function avatarColor(title: string): string {
  let h = 0;
  for (let i = 0; i < title.length; i++) h = (Math.imul(h, 31) + title.charCodeAt(i)) >>> 0;
  return avatarColors[h % 10];
}

export function initialOf(title: string): string {
  const trimmed = title.trim();
  if (trimmed === "") return "?";
  return String.fromCodePoint(trimmed.codePointAt(0)!).toUpperCase();
}
