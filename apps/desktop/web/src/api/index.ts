// The page's typed face of the application: one typed function per command,
// grouped by family, and the plugin calls. Nothing outside this folder names
// a command or touches the bridge; the store takes a `PageApi` so that its
// tests can hand it one made over a fake.
import { invoke, listen } from "./transport/bridge";
import { accountCommands } from "./account";
import { apiKeyCommands } from "./apikeys";
import { eventSubscriptions, type PageEvents } from "./events";
import { forwardCommands } from "./forwards";
import type { Call, Invoke } from "./transport/invoke";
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
  const call: Call = invoke;
  return {
    ssh: sshCommands(call),
    knownHosts: knownHostsCommands(call),
    vault: vaultCommands(call),
    snippets: snippetCommands(call),
    keys: keyCommands(call),
    forwards: forwardCommands(call),
    sftp: sftpCommands(invoke),
    local: localCommands(invoke),
    platform: platformCommands(call),
    account: accountCommands(call),
    sync: syncCommands(call),
    apikeys: apiKeyCommands(call),
    notifications: notificationCommands(call),
    push: pushCommands(call),
    plugins: pluginCalls(call),
  };
}

export type PageApi = ReturnType<typeof createApi>;

/** The commands of the application that hosts this page. */
export const api: PageApi = createApi(invoke);

/** The events of the application that hosts this page. */
export const events: PageEvents = eventSubscriptions(listen);

export { errorText, windowLabelOfPage, type BridgeEvent, type PieceSink, type Unlisten } from "./transport/bridge";
export { readForwardStatuses, readProgress, type PageEvents } from "./events";
export type { Invoke } from "./transport/invoke";
export type {
  AccountStatus,
  ApiKeyCreatedDto,
  ApiKeyDto,
  AuthRef,
  ConnectRequest,
  DialogOptions,
  FileFilter,
  FileReadResult,
  ForwardRule,
  ForwardStatus,
  HostEntry,
  HostKeyPrompt,
  KeyEntry,
  KnownHostInfo,
  NotificationDto,
  PushOpened,
  PushStatus,
  SftpEntry,
  SftpStat,
  Snippet,
  SyncResult,
  TransferProgress,
} from "./transport/bridgeTypes";
export type { PiecesReadResult } from "./sftp";
export { emptyListing, Listing, type ListingPiece, type PieceTaker } from "./transport/listing";
export { utf8Bytes } from "./ssh";
