// The home view. For now it holds the find box with its quick connect; the
// saved-host cards and the editors join it later.
import { useState, type FormEvent } from "react";
import { quickConnect } from "./quickConnect";
import { parseQuickTarget, quickTargetHint } from "./quickTarget";

export function HostsView() {
  const [find, setFind] = useState("");
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const target = parseQuickTarget(find);
    if (!target) {
      setError(quickTargetHint);
      return;
    }
    setError(null);
    const failure = await quickConnect(target);
    if (failure === null) setFind("");
    else setError(failure);
  };

  return (
    <div className="hosts-view">
      <form className="home-search" onSubmit={submit}>
        <input
          type="text"
          placeholder="Find a host or ssh user@hostname..."
          value={find}
          onChange={(e) => setFind(e.target.value)}
          spellCheck={false}
          autoCapitalize="off"
        />
        <button type="submit" className="primary">Connect</button>
      </form>
      {error !== null && <div className="connect-error">{error}</div>}
    </div>
  );
}
