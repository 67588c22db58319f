// What a pane shows before it shows files: the local disk (or, on a
// sandboxed system, the granted folders) and the saved hosts.
import { useEffect, useRef, useState } from "react";
import { api, errorText, type HostEntry } from "../../api";
import { pageStore, usePage } from "../../store";
import { ChevronLeftIcon, CloseIcon, DiskIcon, FolderIcon } from "../../ui/icons";
import { pressable } from "../../ui/pressable";
import { avatarColor, initialOf, isTouchPlatform, useSandboxed } from "../../ui/platform";
import type { SftpPaneMeta } from "./paneModel";
import { baseName, pickerHosts } from "./sftpRules";

export interface HostPickerProps {
  meta: SftpPaneMeta;
  onPickLocal: (root: string | null) => void;
  onPickHost: (host: HostEntry) => void;
  onBack: () => void;
}

function HostCard({ host, onPick }: { host: HostEntry; onPick: () => void }) {
  const badge = host.name !== "" ? host.name : host.host;
  return (
    <button type="button" className="picker-card" title={`${host.username}@${host.host}:${host.port}`} onClick={onPick}>
      <span className="picker-badge" style={{ background: avatarColor(badge) }}>
        {initialOf(badge)}
      </span>
      <span className="picker-text">
        <span className="picker-title">{host.name}</span>
        <span className="picker-sub">{`ssh, ${host.username}`}</span>
      </span>
    </button>
  );
}

function GrantedFolders({
  onOpen,
  onError,
}: {
  onOpen: (root: string) => void;
  onError: (text: string | null) => void;
}) {
  const [grants, setGrants] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    api.local
      .grantsList()
      .then((list) => {
        if (live) setGrants(list);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const add = async () => {
    try {
      const chosen = await api.plugins.openDialog({ directory: true, multiple: false });
      if (typeof chosen !== "string") return;
      const granted = await api.local.grantsAdd(chosen);
      onError(null);
      setGrants((g) => (g.includes(granted) ? g : [...g, granted]));
      onOpen(granted);
    } catch (e) {
      onError(errorText(e));
    }
  };
  const remove = (path: string) => {
    api.local.grantsRemove(path).catch(() => {});
    setGrants((g) => g.filter((p) => p !== path));
  };
  return (
    <>
      <button type="button" className="picker-card" onClick={() => void add()}>
        <FolderIcon size={20} />
        <span className="picker-title">Add folder…</span>
      </button>
      {grants.length === 0 && <div className="hint">Grant a folder to browse local files.</div>}
      {grants.map((path) => (
        <div
          key={path}
          className="picker-card"
          title={path}
          {...pressable(() => onOpen(path))}
          onClick={() => onOpen(path)}
        >
          <span className="picker-badge" style={{ background: avatarColor(path) }}>
            <FolderIcon size={14} />
          </span>
          <span className="picker-text">
            <span className="picker-title">{baseName(path.replace(/\/+$/, ""))}</span>
            <span className="picker-sub">{path}</span>
          </span>
          <button
            type="button"
            className="icon-btn"
            title="Remove access to this folder"
            onClick={(e) => {
              e.stopPropagation();
              remove(path);
            }}
          >
            <CloseIcon size={14} />
          </button>
        </div>
      ))}
    </>
  );
}

export function HostPicker({ meta, onPickLocal, onPickHost, onBack }: HostPickerProps) {
  const hosts = usePage((s) => s.hosts);
  const sandboxed = useSandboxed();
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    pageStore
      .getState()
      .refreshHosts()
      .catch((e: unknown) => console.error("refreshHosts failed:", errorText(e)));
  }, []);
  const searchRef = useRef<HTMLInputElement>(null);
  // A picker that comes where the focus was lost (a new tab opened from a control that
  // went with it, a pane closed) takes it; never on touch, where it would raise the keyboard.
  useEffect(() => {
    if (isTouchPlatform) return;
    const frame = requestAnimationFrame(() => {
      const active = document.activeElement;
      if (active === null || active === document.body) searchRef.current?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  const shown = pickerHosts(hosts, search);
  return (
    <div className="host-picker">
      <div className="picker-head">
        <button type="button" className="icon-btn" title="Back" disabled={meta.prev === null} onClick={onBack}>
          <ChevronLeftIcon />
        </button>
        <h3>Select Host</h3>
      </div>
      <input
        ref={searchRef}
        type="text"
        className="picker-search"
        placeholder="Search hosts..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {meta.connecting && <div className="hint">connecting…</div>}
      {meta.error !== null && <div className="connect-error">{meta.error}</div>}
      {error !== null && <div className="connect-error">{error}</div>}
      <div className="picker-list">
        {sandboxed ? (
          <GrantedFolders onOpen={onPickLocal} onError={setError} />
        ) : (
          <button type="button" className="picker-card" onClick={() => onPickLocal(null)}>
            <DiskIcon size={20} />
            <span className="picker-title">Local</span>
          </button>
        )}
        {hosts.length === 0 && <div className="hint">No saved hosts yet.</div>}
        {hosts.length > 0 && shown.length === 0 && <div className="hint">No hosts match.</div>}
        {shown.map((h) => (
          <HostCard key={h.id} host={h} onPick={() => onPickHost(h)} />
        ))}
      </div>
    </div>
  );
}
