// The stored key pairs: copy, install on a host, export, delete, import and
// generate. What it holds and does is useKeychain's.
import { KeysTable } from "../../ui/KeysTable";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import "../../ui/mainViews.css";
import { DeployDialog } from "./DeployDialog";
import { KeyFormDialog } from "./KeyFormDialog";
import { publicKeyCell } from "./keyRules";
import { useKeychain } from "./useKeychain";
import "./keychain.css";

export function KeychainView() {
  const keychain = useKeychain();

  return (
    <div className="keys-view">
      <div className="keys-header">
        <h2>SSH keys</h2>
        <button type="button" className="secondary" onClick={() => keychain.openForm("import")}>
          import
        </button>
        <button type="button" className="primary" onClick={() => keychain.openForm("generate")}>
          generate
        </button>
      </div>
      {keychain.error !== null && <div className="connect-error">{keychain.error}</div>}
      <KeysTable columns={["name", "type", "public key", "passphrase"]} empty="No keys yet.">
        {keychain.keys.map((k) => (
          <tr key={k.id}>
            <td title={k.name}>{k.name}</td>
            <td title={k.keyType}>{k.keyType}</td>
            <td className="mono" title={k.publicKeyOpenssh}>
              {publicKeyCell(k.publicKeyOpenssh)}
            </td>
            <td>{k.hasPassphrase ? "yes" : "no"}</td>
            <td className="row-actions key-actions">
              <div className="row-actions-list">
                <button
                  type="button"
                  className="secondary copy-key"
                  title="Copy public key"
                  data-wide="copied ✓"
                  onClick={() => void keychain.copy(k)}
                >
                  {keychain.copiedKey === k.id ? "copied ✓" : "copy"}
                </button>
                <button
                  type="button"
                  className="secondary"
                  title="Install the public key into a host's authorized_keys"
                  onClick={() => keychain.startDeploy(k)}
                >
                  deploy
                </button>
                <button
                  type="button"
                  className="secondary"
                  title="Export the private key file"
                  onClick={() => void keychain.download(k)}
                >
                  download
                </button>
                <button type="button" className="row-delete" title="delete" onClick={() => void keychain.remove(k)}>
                  ×
                </button>
              </div>
            </td>
          </tr>
        ))}
      </KeysTable>
      {keychain.notice !== null && <p className="hint key-notice">{keychain.notice}</p>}
      {keychain.formOpen && (
        <KeyFormDialog
          form={keychain.form}
          onChange={keychain.changeForm}
          busy={keychain.busy}
          error={keychain.error}
          onBrowse={() => void keychain.browse()}
          onSubmit={() => void keychain.submitForm()}
          onCancel={keychain.closeForm}
        />
      )}
      {keychain.deployKey && !keychain.passphraseHost && (
        <DeployDialog
          keyEntry={keychain.deployKey}
          hosts={keychain.hosts}
          installing={keychain.installing}
          error={keychain.error}
          onChoose={keychain.chooseHost}
          onClose={keychain.closeDeploy}
        />
      )}
      {keychain.passphraseHost && (
        <PassphraseDialog
          host={keychain.passphraseHost}
          onSubmit={(text) => void keychain.enterPassphrase(text)}
          onClose={keychain.closePassphrase}
        />
      )}
    </div>
  );
}
