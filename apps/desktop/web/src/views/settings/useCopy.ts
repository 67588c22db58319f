// A "copy" button's clipboard write: it reads "copied" for a while after a
// write; a failed write calls onFailure with "copy failed".
import { useEffect, useRef, useState } from "react";
import { api } from "../../api";
import { copiedMs } from "./accountRules";

export function useCopy(onFailure: (text: string) => void) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (text: string) => {
    try {
      await api.plugins.writeClipboardText(text);
    } catch {
      onFailure("copy failed");
      return;
    }
    if (timer.current !== null) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, copiedMs);
  };
  return { copied, copy };
}
