// Answers the back end's question whether to trust a new or changed host key.
// Prompts queue up in arrival order and are shown one at a time; a prompt
// leaves only through its buttons (a click on the backdrop and Escape do
// nothing). A changed key's prompt opens with the focus on "reject".
import { useEffect, useState } from "react";
import { api, errorText, events, type HostKeyPrompt } from "../api";
import { DialogFrame } from "../ui/DialogFrame";
import "./hostKeyPrompt.css";

export function HostKeyPromptDialog() {
  const [queue, setQueue] = useState<HostKeyPrompt[]>([]);

  useEffect(() => {
    const sub = events.hostKeyPrompt((prompt) => setQueue((q) => [...q, prompt]));
    return () => {
      sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  const prompt = queue[0];
  if (!prompt) return null;

  const answer = (accept: boolean) => {
    api.knownHosts
      .resolveHostKey(prompt.requestId, accept)
      .catch((e: unknown) => console.error("resolve_host_key failed:", errorText(e)));
    setQueue((q) => q.slice(1));
  };

  const where = `${prompt.host}:${prompt.port}`;
  return (
    <DialogFrame key={prompt.requestId} className={prompt.changed ? "hostkey-modal danger" : "hostkey-modal"}>
      {prompt.changed ? (
        <>
          <h3>WARNING: host key changed</h3>
          <p className="danger-text">
            The key presented by {where} does <b>not</b> match the stored one. This could be a man-in-the-middle attack
            — or the server was reinstalled / reconfigured. Accept only if you expected the change.
          </p>
        </>
      ) : (
        <>
          <h3>Trust new host?</h3>
          <p>First connection to {where}. Verify the fingerprint out-of-band if possible.</p>
        </>
      )}
      <dl className="hostkey-details">
        <dt>host</dt>
        <dd>{where}</dd>
        <dt>key type</dt>
        <dd>{prompt.keyType}</dd>
        <dt>SHA256</dt>
        <dd>{prompt.fingerprintSha256}</dd>
      </dl>
      <div className="modal-buttons">
        <button type="button" className={prompt.changed ? "danger-btn" : "primary"} onClick={() => answer(true)}>
          {prompt.changed ? "accept & update key" : "trust & connect"}
        </button>
        <button
          type="button"
          className="secondary"
          data-autofocus={prompt.changed ? "" : undefined}
          onClick={() => answer(false)}
        >
          reject
        </button>
      </div>
    </DialogFrame>
  );
}
