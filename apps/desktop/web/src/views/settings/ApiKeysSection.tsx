// The account page's "API Keys" section: the keys scripts send notifications
// with. A new key's secret shows once, in the notice above the list.
import { useEffect, useState } from "react";
import { api, errorText, type ApiKeyDto } from "../../api";
import { KeysTable } from "../../ui/KeysTable";
import { dateCell, exampleRequest } from "./accountRules";
import { useCopy } from "./useCopy";
import { useFormAction } from "../../ui/useFormAction";

function CreatedNotice({
  name,
  secret,
  onCopyFailed,
}: {
  name: string;
  secret: string;
  onCopyFailed: (t: string) => void;
}) {
  const { copied, copy } = useCopy(onCopyFailed);
  return (
    <div className="key-created">
      <p className="hint">Key &quot;{name}&quot; created — it is shown only once, copy it now:</p>
      <div className="secret-row">
        <code className="secret-box">{secret}</code>
        <button type="button" className="secondary" data-wide="copied" onClick={() => void copy(secret)}>
          {copied ? "copied" : "copy"}
        </button>
      </div>
    </div>
  );
}

export function ApiKeysSection({ serverUrl }: { serverUrl: string }) {
  const [keys, setKeys] = useState<ApiKeyDto[]>([]);
  const [name, setName] = useState("");
  const [created, setCreated] = useState<{ name: string; key: string } | null>(null);
  const { busy, error, setError, run } = useFormAction();

  useEffect(() => {
    let live = true;
    api.apikeys.list().then(
      (list) => live && setKeys(list),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [setError]);

  const create = () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    void run(async () => {
      const made = await api.apikeys.create(trimmed);
      setCreated({ name: made.name, key: made.key });
      setName("");
      const row: ApiKeyDto = { id: made.id, name: made.name, created_at: made.created_at };
      setKeys((list) => [row, ...list]);
    });
  };
  const revoke = (id: string) =>
    run(async () => {
      await api.apikeys.revoke(id);
      setKeys(await api.apikeys.list());
    });

  return (
    <section className="account-section">
      <h3>API Keys</h3>
      <p className="hint">Keys let scripts send notifications to this device via the HTTP API.</p>
      {error !== null && <div className="connect-error">{error}</div>}
      {created !== null && <CreatedNotice name={created.name} secret={created.key} onCopyFailed={setError} />}
      <div className="form-row key-create">
        <input
          type="text"
          placeholder="key name (e.g. ci-server)"
          spellCheck={false}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") create();
          }}
        />
        <button type="button" className="secondary" disabled={busy || name.trim() === ""} onClick={create}>
          Create key
        </button>
      </div>
      {keys.length > 0 && (
        <KeysTable columns={["name", "created", "last used"]} empty="">
          {keys.map((k) => {
            const revoked = k.revoked_at !== null && k.revoked_at !== undefined;
            return (
              <tr key={k.id} className={revoked ? "revoked" : undefined}>
                <td title={k.name}>{k.name}</td>
                <td title={dateCell(k.created_at)}>{dateCell(k.created_at)}</td>
                <td title={dateCell(k.last_used_at)}>{dateCell(k.last_used_at)}</td>
                <td className="row-actions">
                  {revoked ? (
                    "revoked"
                  ) : (
                    <button
                      type="button"
                      className="row-delete"
                      title="revoke"
                      disabled={busy}
                      onClick={() => void revoke(k.id)}
                    >
                      ×
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </KeysTable>
      )}
      <p className="hint">Example:</p>
      <pre className="api-example">{exampleRequest(serverUrl)}</pre>
    </section>
  );
}
