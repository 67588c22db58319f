// Stored SSH keys: listing, generating, importing, exporting, deleting, and
// installing a public key on a saved host.
import type { Invoke } from "./transport/invoke";

/** A stored key's public part; the private key stays with the application. */
export interface KeyEntry {
  id: string;
  name: string;
  keyType: string;
  publicKeyOpenssh: string;
  hasPassphrase: boolean;
}

export function keyCommands(invoke: Invoke) {
  return {
    list: () => invoke<KeyEntry[]>("keys_list", {}),
    import: (name: string, path: string, passphrase: string | null) =>
      invoke<KeyEntry>("keys_import", { name, path, passphrase }),
    /** `kind` "ed25519" or "rsa"; `rsaBits` for RSA only. */
    generate: (name: string, kind: string, rsaBits: number | null, passphrase: string | null) =>
      invoke<KeyEntry>("keys_generate", { name, kind, rsaBits, passphrase }),
    delete: (id: string) => invoke<boolean>("keys_delete", { id }),
    export: (id: string, destPath: string) => invoke<null>("keys_export", { id, destPath }),
    /** Appends the key to the host's authorized keys unless it is there. */
    deploy: (hostId: string, keyId: string, keyPassphrase: string | null) =>
      invoke<null>("keys_deploy", { hostId, keyId, keyPassphrase }),
  };
}
