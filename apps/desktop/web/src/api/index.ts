// The page's typed face of the application: one typed function per command,
// grouped by family, and the plugin calls. Nothing outside this folder names
// a command or touches the bridge; the store takes a `PageApi` so that its
// tests can hand it one made over a fake.
import { invoke, listen } from "./transport/bridge";
import { accountCommands } from "./account";
import { apiKeyCommands } from "./apikeys";
import { eventSubscriptions, type PageEvents } from "./events";
import { forwardCommands } from "./forwards";
import type { Invoke } from "./transport/invoke";
import { keyCommands } from "./keys";
import { knownHostsCommands } from "./knownHosts";
import { localCommands } from "./local";
import { notificationCommands } from "./notifications";
import { platformCommands } from "./platform";
import { pluginCalls } from "./plugins";
import { pushCommands } from "./push";
import { sftpCommands } from "./sftp";
import { snippetCommands } from "./snippets";
import { sshCommands } from "./ssh";
import { syncCommands } from "./sync";
import { vaultCommands } from "./vault";

export function createApi(invoke: Invoke) {
  return {
    ssh: sshCommands(invoke),
    knownHosts: knownHostsCommands(invoke),
    vault: vaultCommands(invoke),
    snippets: snippetCommands(invoke),
    keys: keyCommands(invoke),
    forwards: forwardCommands(invoke),
    sftp: sftpCommands(invoke),
    local: localCommands(invoke),
    platform: platformCommands(invoke),
    account: accountCommands(invoke),
    sync: syncCommands(invoke),
    apikeys: apiKeyCommands(invoke),
    notifications: notificationCommands(invoke),
    push: pushCommands(invoke),
    plugins: pluginCalls(invoke),
  };
}

export type PageApi = ReturnType<typeof createApi>;

/** The commands of the application that hosts this page. */
export const api: PageApi = createApi(invoke);

/** The events of the application that hosts this page. */
export const events: PageEvents = eventSubscriptions(listen);

export { errorText, windowLabelOfPage, type BridgeEvent, type PieceSink, type Unlisten } from "./transport/bridge";
export { readForwardStatuses, readProgress, type PageEvents, type PushOpened, type TransferProgress } from "./events";
export type { Invoke } from "./transport/invoke";
export type { AccountStatus } from "./account";
export type { ApiKeyCreatedDto, ApiKeyDto } from "./apikeys";
export type { ForwardRule, ForwardStatus } from "./forwards";
export type { KeyEntry } from "./keys";
export type { HostKeyPrompt, KnownHostInfo } from "./knownHosts";
export type { NotificationDto } from "./notifications";
export type { DialogOptions, FileFilter } from "./plugins";
export type { PushStatus } from "./push";
export type { FileReadResult, PiecesReadResult, SftpStat } from "./sftp";
export { emptyListing, Listing, type ListingPiece, type PieceTaker, type SftpEntry } from "./transport/listing";
export type { Snippet } from "./snippets";
export { utf8Bytes, type ConnectRequest } from "./ssh";
export type { SyncResult } from "./sync";
export type { AuthRef, HostEntry } from "./vault";
