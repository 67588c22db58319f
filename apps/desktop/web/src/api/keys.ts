// Stored SSH keys: listing, generating, importing, exporting, deleting, and
// installing a public key on a saved host.
import type { Call } from "./transport/invoke";

export function keyCommands(call: Call) {
  return {
    list: () => call("keys_list", {}),
    import: (name: string, path: string, passphrase: string | null) => call("keys_import", { name, path, passphrase }),
    /** `kind` "ed25519" or "rsa"; `rsaBits` for RSA only. */
    generate: (name: string, kind: string, rsaBits: number | null, passphrase: string | null) =>
      call("keys_generate", { name, kind, rsaBits, passphrase }),
    delete: (id: string) => call("keys_delete", { id }),
    export: (id: string, destPath: string) => call("keys_export", { id, destPath }),
    /** Appends the key to the host's authorized keys unless it is there. */
    deploy: (hostId: string, keyId: string, keyPassphrase: string | null) =>
      call("keys_deploy", { hostId, keyId, keyPassphrase }),
  };
}
