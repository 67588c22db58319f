// One SFTP tab's live state and what its panes do: picking, connecting and
// going back, listing and navigating, selecting, the file operations, the
// viewer, and opening a file named from elsewhere. The tab view owns one
// controller and renders its state; nothing here touches the DOM.
import { errorText, type HostEntry, type KeyEntry, type Listing, type PageApi, type SftpEntry } from "../../api";
import type { SftpPaneState } from "../../store/types";
import { joinPath } from "../../ui/fileText";
import { listInOrder, type OrderedListing } from "../../ui/listingOrder";
import { noRows, shownOf, type RowList, type Rows } from "../../ui/listingRows";
import { asksPassphrase } from "../../ui/savedHosts";
import type { ViewerTarget } from "../../ui/viewer/load";
import { paneBackend } from "./paneBackend";
import { inSortOrder } from "./rowOrder";
import {
  backFromPicker,
  freshMeta,
  initialMeta,
  listed,
  localMeta,
  navigated,
  paneLabel,
  paneState,
  remoteMeta,
  resetListing,
  toPicker,
  wentBack,
  wentForward,
  type PaneListing,
  type Side,
  type SftpPaneMeta,
} from "./paneModel";
import {
  clickRow,
  isSelected,
  keepSelection,
  noSelection,
  rightClickRow,
  selectAll,
  selectByKey,
  nothingSelected,
  selectedEntries,
  type RowClick,
} from "./selection";
import {
  baseName,
  defaultSort,
  folderOf,
  nextSort,
  parseOctalMode,
  tabTitle,
  typedPathTarget,
  type Sort,
  type SortKey,
} from "./sftpRules";

export const sides: readonly Side[] = ["left", "right"];

/** What the tab needs of the page store. */
export interface TabStore {
  hosts: HostEntry[];
  keys: KeyEntry[];
  refreshHosts(): Promise<void>;
  refreshKeys(): Promise<void>;
  reportSftpTab(id: number, title: string, left: SftpPaneState, right: SftpPaneState): void;
}

export interface TabDeps {
  api: Pick<PageApi, "ssh" | "sftp" | "local" | "plugins">;
  store(): TabStore;
  windowLabel(): Promise<string>;
  /** Failures nobody shows. */
  log(what: string, e: unknown): void;
}

export interface PaneView {
  meta: SftpPaneMeta;
  listing: PaneListing;
  sort: Sort;
  /** The rows shown, in their order: the listing sorted, hidden names and the filter applied. */
  rows: Rows;
}

/** A listing in the order of a sort key: worked out, or still being worked out. */
interface SortedListing {
  entries: Listing;
  sort: Sort;
  ordered: Uint32Array | null;
  /** Shown while `ordered` is worked out: the order before. */
  meanwhile: Uint32Array;
  cancel?: () => void;
}

export interface TabState {
  left: PaneView;
  right: PaneView;
  /** A host waiting for its key's passphrase before a pane connects to it. */
  passphrase: { side: Side; host: HostEntry } | null;
  viewer: ViewerTarget | null;
  /** A file named from elsewhere, opened once the right pane shows its host. */
  pendingFile: { hostId: string; path: string } | null;
  panelError: string | null;
  collapsed: boolean;
}

/** Whether a saved host cannot be reconnected without asking: its key has a passphrase or is gone. */
function needsPassphrase(host: HostEntry, keys: readonly KeyEntry[]): boolean {
  if (host.auth.type !== "key") return false;
  const keyId = host.auth.keyId;
  return keys.find((k) => k.id === keyId)?.hasPassphrase ?? true;
}

const paneView = (meta: SftpPaneMeta): PaneView => ({
  meta,
  listing: resetListing({ showHidden: false }),
  sort: defaultSort,
  rows: noRows,
});

/** Whether the shown rows of `b` may differ from those of `a`. */
function rowsChange(a: PaneView, b: PaneView): boolean {
  const [x, y] = [a.listing, b.listing];
  return (
    x.entries !== y.entries ||
    x.byName !== y.byName ||
    x.filter !== y.filter ||
    x.showHidden !== y.showHidden ||
    a.sort.key !== b.sort.key ||
    a.sort.ascending !== b.sort.ascending
  );
}

export class SftpTabController {
  private state: TabState;
  private readonly listeners = new Set<() => void>();
  /** The sessions this tab opened; they live until the tab goes. */
  private readonly sessions = new Set<number>();
  /** Raised by each start and by dispose: work begun before answers into nothing. */
  private life = 0;
  /** Per side: raised when the pane's mode or session changes, and by each listing. */
  private readonly paneGen: Record<Side, number> = { left: 0, right: 0 };
  private readonly listGen: Record<Side, number> = { left: 0, right: 0 };
  /** Per side: the listing in the order of the pane's sort. */
  private readonly sorted: Record<Side, SortedListing | null> = { left: null, right: null };
  /** Per side: stops taking a listing that is still coming (it was superseded). */
  private readonly stopListing: Record<Side, (() => void) | null> = { left: null, right: null };
  /** Per side: the typed paths being listed, which the start folder does not override. */
  private readonly typing: Record<Side, number> = { left: 0, right: 0 };
  /** Per side: the start folder once known, for a pane whose first typed path failed. */
  private readonly startDir: Record<Side, string | null> = { left: null, right: null };
  private sandboxed = false;

  constructor(
    private readonly tabId: number,
    private readonly initial: { left?: SftpPaneState; right?: SftpPaneState },
    private readonly deps: TabDeps,
  ) {
    this.state = {
      left: paneView(initialMeta("left", initial.left)),
      right: paneView(initialMeta("right", initial.right)),
      passphrase: null,
      viewer: null,
      pendingFile: null,
      panelError: null,
      collapsed: false,
    };
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getState = () => this.state;

  /** When the view mounts: keys, both panes' start directories, the reconnect of saved remote panes. */
  start(): void {
    const life = ++this.life;
    this.deps
      .store()
      .refreshKeys()
      .catch((e: unknown) => this.deps.log("refreshKeys", e));
    for (const side of sides) this.startListing(side);
    this.report();
    void this.reconnectSaved(life);
  }

  /** When the view goes: later answers change nothing, and every session of the tab is disconnected. */
  dispose(): void {
    this.life++;
    for (const side of sides) {
      this.stopListing[side]?.();
      this.sorted[side]?.cancel?.();
    }
    for (const id of this.sessions) this.deps.api.ssh.disconnect(id).catch(() => {});
    this.sessions.clear();
  }

  private alive(life: number): boolean {
    return life === this.life;
  }

  private set(patch: Partial<TabState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
    if (this.state.pendingFile) this.openPendingFileWhenReady();
  }

  private setPane(side: Side, fn: (p: PaneView) => PaneView): void {
    const before = this.state[side];
    const after = fn(before);
    this.set({ [side]: rowsChange(before, after) ? { ...after, rows: this.rowsOf(side, after) } : after });
  }

  /** The rows a pane shows; a large listing's order for a new sort key is worked out meanwhile. */
  private rowsOf(side: Side, p: PaneView): Rows {
    const { listing, sort } = p;
    let s = this.sorted[side];
    if (!s || s.entries !== listing.entries || s.sort.key !== sort.key || s.sort.ascending !== sort.ascending) {
      s?.cancel?.();
      const meanwhile = s && s.entries === listing.entries ? (s.ordered ?? s.meanwhile) : listing.byName;
      const order = inSortOrder(listing.entries, listing.byName, sort);
      const next: SortedListing = { entries: listing.entries, sort, ordered: null, meanwhile };
      if ("done" in order) next.ordered = order.done;
      else {
        next.cancel = order.cancel;
        void order.pending.then((ordered) => {
          if (this.sorted[side] !== next) return;
          next.ordered = ordered;
          const now = this.state[side];
          this.set({ [side]: { ...now, rows: this.rowsOf(side, now) } });
        });
      }
      this.sorted[side] = s = next;
    }
    return shownOf(listing.entries, s.ordered ?? s.meanwhile, listing);
  }

  private setListing(side: Side, fn: (l: PaneListing) => PaneListing): void {
    this.setPane(side, (p) => ({ ...p, listing: fn(p.listing) }));
  }

  /** The pane's error line. */
  setPaneError(side: Side, error: string | null): void {
    this.setListing(side, (l) => ({ ...l, error }));
  }

  private setMeta(side: Side, next: SftpPaneMeta): void {
    let meta = next;
    if (this.sandboxed && meta.mode === "local" && meta.localRoot === null) meta = freshMeta("picker", meta.prev);
    const old = this.state[side].meta;
    const reset = old.mode !== meta.mode || old.sessionId !== meta.sessionId;
    if (side === "right" && this.state.pendingFile && meta.error !== null && old.error === null) {
      this.state = { ...this.state, pendingFile: null };
    }
    if (reset) this.stopListing[side]?.();
    this.setPane(side, (p) => ({ ...p, meta, listing: reset ? resetListing(p.listing) : p.listing }));
    if (reset) this.startListing(side);
    this.report();
  }

  private updateMeta(side: Side, patch: Partial<SftpPaneMeta>): void {
    this.setMeta(side, { ...this.state[side].meta, ...patch });
  }

  private report(): void {
    const { left, right } = this.state;
    const title = tabTitle([paneLabel(left.meta), paneLabel(right.meta)]);
    this.deps.store().reportSftpTab(this.tabId, title, paneState(left.meta), paneState(right.meta));
  }

  setSandboxed(on: boolean): void {
    this.sandboxed = on;
    if (!on) return;
    for (const side of sides) {
      const m = this.state[side].meta;
      if (m.mode === "local" && m.localRoot === null) this.setMeta(side, freshMeta("picker", m.prev));
    }
  }

  // Picking, connecting, going back

  pickLocal(side: Side, root: string | null): void {
    this.setMeta(side, localMeta(root, this.state[side].meta.prev));
  }

  pickHost(side: Side, host: HostEntry): void {
    if (asksPassphrase(host, this.deps.store().keys)) this.set({ passphrase: { side, host } });
    else void this.connect(side, host, null);
  }

  submitPassphrase(text: string): void {
    const asked = this.state.passphrase;
    this.set({ passphrase: null });
    if (asked) void this.connect(asked.side, asked.host, text);
  }

  cancelPassphrase(): void {
    this.set({ passphrase: null });
  }

  async connect(side: Side, host: HostEntry, keyPassphrase: string | null): Promise<void> {
    const life = this.life;
    this.updateMeta(side, { connecting: true, error: null });
    let id: number;
    try {
      id = await this.deps.api.ssh.connectSftpHost(await this.deps.windowLabel(), host.id, keyPassphrase);
    } catch (e) {
      if (this.alive(life)) this.updateMeta(side, { connecting: false, error: errorText(e) });
      return;
    }
    if (!this.alive(life)) {
      // The tab went while it connected: nobody would ever close this session.
      this.deps.api.ssh.disconnect(id).catch(() => {});
      return;
    }
    this.sessions.add(id);
    this.setMeta(side, remoteMeta(host, id, this.state[side].meta.prev));
  }

  private async reconnectSaved(life: number): Promise<void> {
    for (const side of sides) {
      const saved = this.initial[side];
      if (saved?.mode !== "remote" || !saved.hostId) continue;
      const store = this.deps.store();
      if (store.hosts.length === 0) await store.refreshHosts().catch(() => {});
      if (this.deps.store().keys.length === 0)
        await this.deps
          .store()
          .refreshKeys()
          .catch(() => {});
      if (!this.alive(life)) return;
      const { hosts, keys } = this.deps.store();
      const host = hosts.find((h) => h.id === saved.hostId);
      if (!host) this.updateMeta(side, { error: "not reconnected: host no longer exists" });
      else if (needsPassphrase(host, keys)) this.updateMeta(side, { error: "not reconnected: key needs a passphrase" });
      else await this.connect(side, host, null);
      if (!this.alive(life)) return;
    }
  }

  closePane(side: Side): void {
    this.setMeta(side, toPicker(this.state[side].meta));
  }

  pickerBack(side: Side): void {
    this.setMeta(side, backFromPicker(this.state[side].meta));
  }

  // Listing and navigation

  private backend(side: Side) {
    const { mode, sessionId } = this.state[side].meta;
    return paneBackend(this.deps.api, mode, sessionId);
  }

  private startListing(side: Side): void {
    const gen = ++this.paneGen[side];
    this.listGen[side]++;
    this.startDir[side] = null;
    const life = this.life;
    const { mode, sessionId, localRoot } = this.state[side].meta;
    const { sftp, local } = this.deps.api;
    let start: Promise<string>;
    if (mode === "remote" && sessionId !== null) {
      start = sftp.homeDir(sessionId).then(
        (home) => (home === "" ? "/" : home),
        () => "/",
      );
    } else if (mode === "local") {
      start = localRoot !== null ? Promise.resolve(localRoot) : local.homeDir().catch(() => "/");
    } else return;
    // Asking for the start folder counts as the first listing: until it is known the pane is not "empty".
    if (this.state[side].listing.cwd === null) this.setListing(side, (l) => ({ ...l, loading: true }));
    void start.then((dir) => {
      if (!this.alive(life) || gen !== this.paneGen[side]) return;
      this.startDir[side] = dir;
      // A path typed before the start folder was known goes first; the pane comes here if it fails.
      if (this.typing[side] === 0) this.toStartFolder(side);
    });
  }

  /** Goes to the start folder while the pane has no folder yet; an error it shows stays. */
  private toStartFolder(side: Side): void {
    const dir = this.startDir[side];
    if (dir === null || this.state[side].listing.cwd !== null) return;
    this.navigate(side, dir, undefined, true);
  }

  /** Asks for the listing of `path` with its listing order; the pane says how many entries have come meanwhile. */
  private listed(
    side: Side,
    path: string,
    current: () => boolean,
  ): { ordered: Promise<OrderedListing>; cancel: () => void } {
    const backend = this.backend(side)!;
    return listInOrder(
      (onPiece) => backend.list(path, onPiece),
      (count) => {
        if (current()) this.setListing(side, (l) => ({ ...l, arriving: count }));
      },
    );
  }

  /**
   * Lists the pane's directory (or takes `made`, its listing asked for already); the selection keeps the paths
   * still there. While a listing comes the pane says how many entries have come; a failure keeps the old entries.
   */
  private list(side: Side, keepError = false, made?: Promise<OrderedListing>): Promise<void> {
    const path = this.state[side].listing.cwd;
    if (path === null || !this.backend(side)) return Promise.resolve();
    const gen = ++this.listGen[side];
    const life = this.life;
    const current = () => this.alive(life) && gen === this.listGen[side];
    this.stopListing[side]?.();
    this.setListing(side, (l) => ({ ...l, loading: true, arriving: null, error: keepError ? l.error : null }));
    let ordered = made;
    let cancel = () => {};
    if (!ordered) ({ ordered, cancel } = this.listed(side, path, current));
    return new Promise<void>((resolve) => {
      this.stopListing[side] = () => {
        cancel();
        resolve();
      };
      ordered
        .then(
          ({ listing, byName }) => {
            if (!current()) return;
            this.stopListing[side] = null;
            this.setListing(side, (l) => ({
              ...listed(l, listing, byName),
              selection: keepSelection(l.selection, listing),
            }));
          },
          (e: unknown) => {
            if (current())
              this.setListing(side, (l) => ({ ...l, loading: false, arriving: null, error: errorText(e) }));
          },
        )
        .finally(resolve);
    });
  }

  /** Goes to `path`; `entries` are its listing where it was asked for already; with `keepError` its error line stays. */
  navigate(side: Side, path: string, entries?: Promise<OrderedListing>, keepError = false): void {
    const before = this.state[side].listing;
    const after = navigated(before, path);
    if (after === before) return;
    this.setListing(side, () => after);
    void this.list(side, keepError, entries);
  }

  back(side: Side): void {
    const before = this.state[side].listing;
    const after = wentBack(before);
    if (after === before) return;
    this.setListing(side, () => after);
    void this.list(side);
  }

  forward(side: Side): void {
    const before = this.state[side].listing;
    const after = wentForward(before);
    if (after === before) return;
    this.setListing(side, () => after);
    void this.list(side);
  }

  refresh(side: Side): void {
    void this.list(side);
  }

  /** Lists the pane's folder again; with `keepError` its error line stays meanwhile. */
  relist(side: Side, keepError: boolean): void {
    void this.list(side, keepError);
  }

  /**
   * A typed path: listed first, so that a path that fails keeps the pane
   * where it was, then navigated to with that listing (a big folder is not
   * listed twice). Meanwhile the pane says how many of its entries have
   * come. True when the input may close.
   */
  async goToTyped(side: Side, text: string): Promise<boolean> {
    const target = typedPathTarget(text, this.state[side].listing.cwd);
    if (target === null || !this.backend(side)) return true;
    const gen = ++this.listGen[side];
    const life = this.life;
    const current = () => this.alive(life) && gen === this.listGen[side];
    this.stopListing[side]?.();
    this.setListing(side, (l) => ({ ...l, loading: true, arriving: null }));
    const { ordered, cancel } = this.listed(side, target, current);
    // Another listing asked for meanwhile ends this one: its path is not gone to, and the input stays.
    let overtaken = () => {};
    const stopped = new Promise<null>((resolve) => (overtaken = () => resolve(null)));
    this.stopListing[side] = () => {
      cancel();
      overtaken();
    };
    this.typing[side]++;
    let got: OrderedListing | null;
    try {
      got = await Promise.race([ordered, stopped]);
    } catch (e) {
      if (current()) {
        this.stopListing[side] = null;
        // A pane with no folder yet still waits for its start folder.
        this.setListing(side, (l) => ({ ...l, loading: l.cwd === null, arriving: null, error: errorText(e) }));
        this.toStartFolder(side);
      }
      return false;
    } finally {
      this.typing[side]--;
    }
    if (got === null || !current()) return false;
    this.stopListing[side] = null;
    if (this.state[side].listing.cwd === target) void this.list(side, false, ordered);
    else this.navigate(side, target, ordered);
    return true;
  }

  setFilter(side: Side, filter: string): void {
    this.setListing(side, (l) => ({ ...l, filter }));
  }

  toggleHidden(side: Side): void {
    this.setListing(side, (l) => ({ ...l, showHidden: !l.showHidden }));
  }

  /** A click on a column heading: sorts, and clears the selection as any click beside the rows does. */
  sortBy(side: Side, key: SortKey): void {
    this.setPane(side, (p) => ({
      ...p,
      sort: nextSort(p.sort, key),
      listing: { ...p.listing, selection: noSelection },
    }));
  }

  // Selection

  clickRow(side: Side, entry: SftpEntry, click: RowClick): void {
    const shown = this.state[side].rows;
    this.setListing(side, (l) => ({ ...l, selection: clickRow(l.selection, shown, entry, click) }));
  }

  /** The keyboard's mark moved onto the row of `entry`: selects it alone, or up to it from the anchor (`extend`). */
  selectByKey(side: Side, entry: SftpEntry, extend: boolean): void {
    const shown = this.state[side].rows;
    this.setListing(side, (l) => ({ ...l, selection: selectByKey(l.selection, shown, entry, extend) }));
  }

  rightClickRow(side: Side, entry: SftpEntry): void {
    this.setListing(side, (l) => ({ ...l, selection: rightClickRow(l.selection, entry) }));
  }

  clearSelection(side: Side): void {
    if (nothingSelected(this.state[side].listing.selection)) return;
    this.setListing(side, (l) => ({ ...l, selection: noSelection }));
  }

  /** Every row shown, held as the rule that shows them. */
  selectAll(side: Side): void {
    const pane = this.state[side];
    this.setListing(side, (l) => ({
      ...l,
      selection: selectAll(l.selection, pane.rows, { listing: l.entries, showHidden: l.showHidden, filter: l.filter }),
    }));
  }

  selected(side: Side): RowList {
    const { entries, byName, selection } = this.state[side].listing;
    return selectedEntries(entries, byName, selection);
  }

  isSelected(side: Side, entry: SftpEntry): boolean {
    return isSelected(this.state[side].listing.selection, entry);
  }

  // File operations. Each answers whether its form or dialog may close.

  async newFolder(side: Side, name: string): Promise<boolean> {
    const cwd = this.state[side].listing.cwd;
    return this.change(side, name, (backend, trimmed) => backend.mkdir(joinPath(cwd!, trimmed)));
  }

  async rename(side: Side, entry: SftpEntry, name: string): Promise<boolean> {
    const cwd = this.state[side].listing.cwd;
    return this.change(side, name, (backend, trimmed) => backend.rename(entry.path, joinPath(cwd!, trimmed)));
  }

  private async change(
    side: Side,
    name: string,
    op: (backend: NonNullable<ReturnType<typeof paneBackend>>, trimmed: string) => Promise<unknown>,
  ): Promise<boolean> {
    const backend = this.backend(side);
    const trimmed = name.trim();
    if (trimmed === "" || this.state[side].listing.cwd === null || !backend) return false;
    const life = this.life;
    try {
      await op(backend, trimmed);
    } catch (e) {
      if (this.alive(life)) this.setPaneError(side, errorText(e));
      return false;
    }
    if (this.alive(life)) void this.list(side);
    return true;
  }

  /** Removes the selected entries one after another; a failure is shown and the next is still tried. */
  async removeSelected(side: Side): Promise<void> {
    const backend = this.backend(side);
    const entries = this.selected(side);
    if (!backend) return;
    const life = this.life;
    let failed = false;
    for (let k = 0; k < entries.count; k++) {
      const entry = entries.row(k);
      try {
        await backend.remove(entry);
      } catch (e) {
        if (!this.alive(life)) return;
        failed = true;
        this.setPaneError(side, errorText(e));
      }
    }
    if (!this.alive(life)) return;
    this.setListing(side, (l) => ({ ...l, selection: noSelection }));
    // The last failure's text stays while the folder is listed again.
    await this.list(side, failed);
  }

  /**
   * Sets an entry's mode from the typed octal text and lists the folder again.
   * A refused text or a failed apply goes to the pane's error line and
   * rejects with its text, for the dialog that stays open to show it too.
   */
  async chmod(side: Side, entry: SftpEntry, text: string): Promise<void> {
    const life = this.life;
    const fail = (message: string): never => {
      if (this.alive(life)) this.setPaneError(side, message);
      throw new Error(message);
    };
    const mode = parseOctalMode(text);
    if (mode === null) fail(`invalid octal mode: ${text}`);
    const backend = this.backend(side);
    if (!backend || mode === null) return;
    try {
      await backend.chmod(entry.path, mode);
    } catch (e) {
      fail(errorText(e));
    }
    if (this.alive(life)) void this.list(side);
  }

  copyPath(side: Side, entry: SftpEntry): void {
    this.deps.api.plugins.writeClipboardText(entry.path).catch((e: unknown) => this.setPaneError(side, errorText(e)));
  }

  openLocal(side: Side, entry: SftpEntry): void {
    this.deps.api.plugins.openPath(entry.path).catch((e: unknown) => this.setPaneError(side, errorText(e)));
  }

  // The viewer

  view(side: Side, entry: SftpEntry, tail: boolean): void {
    const { mode, sessionId } = this.state[side].meta;
    this.set({ viewer: { entry, sessionId: mode === "remote" ? sessionId : null, tail } });
  }

  closeViewer(): void {
    this.set({ viewer: null });
  }

  setCollapsed(collapsed: boolean): void {
    this.set({ collapsed });
  }

  // A file named from elsewhere (a notification or a pushed message)

  async openFromElsewhere(hostName: string, path: string): Promise<void> {
    const life = this.life;
    this.set({ panelError: null });
    const find = () => this.deps.store().hosts.find((h) => h.name.toLowerCase() === hostName.toLowerCase());
    let host = find();
    if (!host && this.deps.store().hosts.length === 0) {
      await this.deps
        .store()
        .refreshHosts()
        .catch(() => {});
      if (!this.alive(life)) return;
      host = find();
    }
    if (!host) {
      this.set({ panelError: `host '${hostName}' not found` });
      return;
    }
    const right = this.state.right.meta;
    this.set({ collapsed: false, pendingFile: { hostId: host.id, path } });
    if (!(right.mode === "remote" && right.hostId === host.id && right.sessionId !== null)) {
      this.pickHost("right", host);
    }
  }

  private openPendingFileWhenReady(): void {
    const pending = this.state.pendingFile;
    const { meta, listing } = this.state.right;
    if (!pending || meta.mode !== "remote" || meta.hostId !== pending.hostId || meta.sessionId === null) return;
    if (listing.cwd === null) return;
    const sessionId = meta.sessionId;
    const life = this.life;
    this.set({ pendingFile: null });
    this.navigate("right", folderOf(pending.path));
    this.deps.api.sftp.stat(sessionId, pending.path).then(
      (stat) => {
        if (!this.alive(life)) return;
        const entry: SftpEntry = {
          name: baseName(pending.path),
          path: pending.path,
          isDir: false,
          isSymlink: false,
          size: stat.size,
          modified: null,
          permissions: null,
        };
        this.set({ viewer: { entry, sessionId } });
      },
      (e: unknown) => {
        if (this.alive(life)) this.setPaneError("right", errorText(e));
      },
    );
  }
}
