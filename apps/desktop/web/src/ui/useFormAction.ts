// A form's submit: busy while it runs, and the failure's text in the form's
// own error line. A submit while one runs is dropped, so a key pressed twice
// sends one request.
import { useRef, useState } from "react";
import { errorText } from "../api";

export function useFormAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const run = async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
