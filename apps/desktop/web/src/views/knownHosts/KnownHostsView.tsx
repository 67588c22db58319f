// The trusted server host keys of the application's own known_hosts file.
import { useCallback, useEffect, useState } from "react";
import { api, errorText, type KnownHostInfo } from "../../api";
import { KeysTable } from "../../ui/KeysTable";
import "../../ui/mainViews.css";

export function KnownHostsView() {
  const [rows, setRows] = useState<KnownHostInfo[]>([]);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(
    () =>
      api.knownHosts.list().then(
        (answer) => {
          setRows(answer);
          setError(null);
        },
        (e: unknown) => setError(errorText(e)),
      ),
    [],
  );

  useEffect(() => {
    void load();
  }, [load]);

  // Every line naming exactly this host text goes, whatever its key type.
  const remove = async (host: string) => {
    try {
      await api.knownHosts.delete(host);
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="keys-view known-hosts-view">
      <div className="keys-header">
        <h2>Known hosts</h2>
        <button type="button" className="secondary" onClick={() => void load()}>
          refresh
        </button>
      </div>
      {error !== null && <div className="connect-error">{error}</div>}
      <KeysTable columns={["host", "key type", "fingerprint (SHA256)"]} empty="No trusted host keys yet.">
        {rows.map((r, i) => (
          <tr key={`${i} ${r.host} ${r.keyType}`}>
            <td className="mono" title={r.host}>
              {r.host}
            </td>
            <td title={r.keyType}>{r.keyType}</td>
            <td className="mono" title={r.fingerprintSha256}>
              {r.fingerprintSha256}
            </td>
            <td className="row-actions">
              <button type="button" className="row-delete" title="delete" onClick={() => void remove(r.host)}>
                ×
              </button>
            </td>
          </tr>
        ))}
      </KeysTable>
    </div>
  );
}
