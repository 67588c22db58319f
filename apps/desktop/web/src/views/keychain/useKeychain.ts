// What the keychain holds and does: the stored keys and saved hosts, the
// import/generate form, the deploy and passphrase dialogs, and the actions on
// a key. One error line serves every action, and the open dialog too.
import { useEffect, useRef, useState } from "react";
import { api, errorText, type HostEntry, type KeyEntry } from "../../api";
import { pageStore, usePage } from "../../store";
import { asksPassphrase } from "../../ui/savedHosts";
import { deployNotice, exportFileName, exportNotice, generateArgs, passphraseOrNull, type KeyForm } from "./keyRules";

const copiedMs = 1500;

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

const blankForm: KeyForm = { mode: "import", name: "", path: "", kind: "ed25519", bits: "3072", passphrase: "" };

export function useKeychain() {
  const keys = usePage((s) => s.keys);
  const hosts = usePage((s) => s.hosts);
  const [form, setForm] = useState<KeyForm>(blankForm);
  const [formOpen, setFormOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [copiedKey, setCopiedKey] = useState<string | null>(null);
  const [deployKey, setDeployKey] = useState<KeyEntry | null>(null);
  const [passphraseHost, setPassphraseHost] = useState<HostEntry | null>(null);
  const [installing, setInstalling] = useState(false);
  const copyTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const s = pageStore.getState();
    s.refreshKeys().catch(logFailure("refreshKeys"));
    s.refreshHosts().catch(logFailure("refreshHosts"));
    const timers = copyTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const openForm = (mode: KeyForm["mode"]) => {
    setForm((f) => ({ ...f, mode }));
    setFormOpen(true);
  };
  // Kind and bits stay for the next opening while the view is shown.
  const closeForm = () => {
    setFormOpen(false);
    setForm((f) => ({ ...f, name: "", path: "", passphrase: "" }));
    setError(null);
  };

  const submitForm = async () => {
    setBusy(true);
    setError(null);
    try {
      if (form.mode === "import") await api.keys.import(form.name, form.path, passphraseOrNull(form.passphrase));
      else await api.keys.generate(...generateArgs(form));
      await pageStore.getState().refreshKeys().catch(logFailure("refreshKeys"));
      closeForm();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const browse = async () => {
    try {
      const chosen = await api.plugins.openDialog({ multiple: false, directory: false });
      if (typeof chosen === "string") setForm((f) => ({ ...f, path: chosen }));
    } catch (e) {
      setError(errorText(e));
    }
  };

  // Each copy's timer clears whichever key shows its confirmation then.
  const copy = async (key: KeyEntry) => {
    try {
      await api.plugins.writeClipboardText(key.publicKeyOpenssh);
      setCopiedKey(key.id);
      const timer = setTimeout(() => {
        copyTimers.current.delete(timer);
        setCopiedKey(null);
      }, copiedMs);
      copyTimers.current.add(timer);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const download = async (key: KeyEntry) => {
    setError(null);
    try {
      const destPath = await api.plugins.saveDialog({
        title: "Export private key",
        defaultPath: exportFileName(key.name),
      });
      if (destPath === null) return;
      await api.keys.export(key.id, destPath);
      setNotice(exportNotice(key.name));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (key: KeyEntry) => {
    try {
      await api.keys.delete(key.id);
      await pageStore.getState().refreshKeys();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const startDeploy = (key: KeyEntry) => {
    setNotice(null);
    setError(null);
    setDeployKey(key);
  };

  const install = async (host: HostEntry, keyPassphrase: string | null) => {
    const key = deployKey;
    if (!key) return;
    setInstalling(true);
    setError(null);
    try {
      await api.keys.deploy(host.id, key.id, keyPassphrase);
      setNotice(deployNotice(key.name, host));
      setDeployKey(null);
      setPassphraseHost(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInstalling(false);
    }
  };

  const chooseHost = (host: HostEntry) => {
    if (asksPassphrase(host, keys)) setPassphraseHost(host);
    else void install(host, null);
  };

  return {
    keys,
    hosts,
    form,
    changeForm: (change: Partial<KeyForm>) => setForm((f) => ({ ...f, ...change })),
    formOpen,
    openForm,
    closeForm,
    submitForm,
    browse,
    busy,
    error,
    notice,
    copiedKey,
    copy,
    download,
    remove,
    deployKey,
    startDeploy,
    closeDeploy: () => setDeployKey(null),
    installing,
    chooseHost,
    passphraseHost,
    /** Installs the key with the passphrase of the host's own key. */
    enterPassphrase: (text: string) => (passphraseHost ? install(passphraseHost, text) : Promise.resolve()),
    closePassphrase: () => setPassphraseHost(null),
  };
}
