// What one SFTP tab does to move files: copying the selection of one pane into
// the other pane's folder (with the conflict check), a remote pane's
// "Download", and the progress events of the tab's sessions. It reaches the
// panes through `TransferPanes`; nothing here touches the DOM.
import { errorText, type Listing, type PageApi, type SftpEntry } from "../../api";
import type { RowList } from "../../ui/listingRows";
import { downloadSelection } from "../../ui/remoteDownload";
import type { TransferProgress } from "../../ui/transferProgress";
import { paneBackend } from "./paneBackend";
import type { SftpTabController } from "./tabController";
import {
  afterChoices,
  conflictsOf,
  copyAllowed,
  copyCommand,
  dismissed,
  noTransfers,
  sendCopy,
  withEvent,
  type ConflictChoice,
  type CopyEnd,
  type TransferState,
} from "./transferRules";

export type Side = "left" | "right";

export const otherSide = (side: Side): Side => (side === "left" ? "right" : "left");

/** What the transfers need of the tab's panes. */
export interface TransferPanes {
  end(side: Side): CopyEnd;
  /** The folder the pane shows, or null. */
  cwd(side: Side): string | null;
  selected(side: Side): RowList;
  /** The pane's directory listed afresh (a picker has none). */
  list(side: Side, path: string): Promise<Listing> | null;
  setError(side: Side, text: string): void;
  /** Lists the pane again, keeping its selection; with `keepError` its error line stays meanwhile. */
  relist(side: Side, keepError: boolean): void;
}

/** The panes of a tab's controller as the transfers see them. */
export function transferPanes(ctl: SftpTabController, api: Pick<PageApi, "sftp" | "local">): TransferPanes {
  const meta = (side: Side) => ctl.getState()[side].meta;
  return {
    end: (side) => ({ mode: meta(side).mode, sessionId: meta(side).sessionId }),
    cwd: (side) => ctl.getState()[side].listing.cwd,
    selected: (side) => ctl.selected(side),
    list: (side, path) => paneBackend(api, meta(side).mode, meta(side).sessionId)?.list(path) ?? null,
    setError: (side, text) => ctl.setPaneError(side, text),
    relist: (side, keepError) => ctl.relist(side, keepError),
  };
}

/** A copy waiting for the conflict dialog. */
export interface ConflictRequest {
  side: Side;
  entries: RowList;
  dir: string;
  conflicts: SftpEntry[];
}

export interface TransfersState {
  conflict: ConflictRequest | null;
  transfer: TransferState;
}

export interface TransferDeps {
  api: Pick<PageApi, "sftp" | "local" | "plugins">;
  panes: TransferPanes;
}

export class TabTransfers {
  private state: TransfersState = { conflict: null, transfer: noTransfers };
  private readonly listeners = new Set<() => void>();
  private live = true;

  constructor(private readonly deps: TransferDeps) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getState = () => this.state;

  /** The tab view is shown (again, in React's strict mode). */
  start(): void {
    this.live = true;
  }

  /** The tab went: later answers change nothing. */
  dispose(): void {
    this.live = false;
  }

  private set(patch: Partial<TransfersState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  /** Whether a pane's entries may be copied now: the other pane shows a folder to copy them into. */
  allowed(side: Side): boolean {
    const { panes } = this.deps;
    const dst = otherSide(side);
    return copyAllowed(panes.end(side), panes.end(dst)) && panes.cwd(dst) !== null;
  }

  /** Copies entries of a pane into the folder the other pane shows, after the conflict check. */
  async startCopy(side: Side, entries: RowList): Promise<void> {
    const { panes } = this.deps;
    const dst = otherSide(side);
    const dir = panes.cwd(dst);
    if (dir === null || entries.count === 0 || !this.allowed(side)) return;
    let listing: Listing | null;
    try {
      listing = await panes.list(dst, dir);
    } catch {
      // Without the destination's names there is nothing to check; the copy goes ahead.
      listing = null;
    }
    if (!this.live) return;
    const conflicts = listing === null ? [] : conflictsOf(entries, listing);
    if (conflicts.length === 0) await this.copy(side, entries, dir);
    else this.set({ conflict: { side, entries, dir, conflicts } });
  }

  /** "Copy" in the conflict dialog: every entry but the skipped ones. */
  async resolve(choices: ReadonlyMap<string, ConflictChoice>): Promise<void> {
    const request = this.state.conflict;
    if (!request) return;
    this.set({ conflict: null });
    const entries = afterChoices(request.entries, choices);
    if (entries.count > 0) await this.copy(request.side, entries, request.dir);
  }

  cancelConflict(): void {
    this.set({ conflict: null });
  }

  /**
   * One command per entry, each awaited; a failure goes to the source pane's
   * error line and the next entry still goes. Both panes list again after.
   */
  private async copy(side: Side, entries: RowList, dir: string): Promise<void> {
    const { api, panes } = this.deps;
    const dst = otherSide(side);
    const from = panes.end(side);
    const to = panes.end(dst);
    let failed = false;
    for (let k = 0; k < entries.count; k++) {
      const command = copyCommand(from, to, entries.row(k), dir);
      if (command === null) continue;
      try {
        if (typeof command === "string") throw new Error(command);
        await sendCopy(api, command);
      } catch (e) {
        if (!this.live) return;
        failed = true;
        panes.setError(side, errorText(e));
      }
    }
    if (!this.live) return;
    panes.relist(side, failed);
    panes.relist(dst, false);
  }

  /**
   * A remote pane's "Download": one file through the save dialog; anything
   * else into a chosen folder, each under its own name, stopping at the first
   * failure.
   */
  async download(side: Side): Promise<void> {
    const { api, panes } = this.deps;
    const { mode, sessionId } = panes.end(side);
    const entries = panes.selected(side);
    if (mode !== "remote" || sessionId === null || entries.count === 0) return;
    try {
      await downloadSelection(api, sessionId, entries);
    } catch (e) {
      if (this.live) panes.setError(side, errorText(e));
    }
  }

  /** The session ids whose progress the tab follows: those of its remote panes. */
  sessions(): number[] {
    const ids = (["left", "right"] as const).map((s) => this.deps.panes.end(s).sessionId);
    return [...new Set(ids.filter((id): id is number => id !== null))].sort((a, b) => a - b);
  }

  /**
   * An event of one of the tab's sessions. A final one, failed or not, lists
   * both panes again (a failed transfer may leave a partial target); their
   * error lines stay, since the transfer that ended is not what they report.
   */
  progress(p: TransferProgress): void {
    if (!this.live) return;
    this.set({ transfer: withEvent(this.state.transfer, p) });
    if (!p.done) return;
    this.deps.panes.relist("left", true);
    this.deps.panes.relist("right", true);
  }

  dismiss(): void {
    this.set({ transfer: dismissed(this.state.transfer) });
  }
}
