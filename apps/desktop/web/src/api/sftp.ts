// Remote files over SFTP on a session's connection. Transfers answer at once
// and report through the session's progress events (events.ts).
import type { PieceSink } from "./transport/bridge";
import type { FileReadResult } from "./transport/bridgeTypes";
import type { Call, Invoke } from "./transport/invoke";
import { listing, type PieceTaker } from "./transport/listing";

/** A head read whose bytes went to the caller's piece sink. */
export type PiecesReadResult = Omit<FileReadResult, "data">;

/** A head read; given a sink last, its bytes go there as they arrive and the answer has no `data`. */
export interface HeadRead<A extends unknown[]> {
  (...args: A): Promise<FileReadResult>;
  (...args: [...A, PieceSink]): Promise<PiecesReadResult>;
}

/**
 * A listing answers its pieces and then their count, not the list of entries
 * the command list gives for a transport without pieces: it goes by `invoke`.
 */
export function sftpCommands(invoke: Invoke) {
  const call: Call = invoke;
  return {
    /** `onPiece` is told each piece of the listing as it comes. */
    list: (sessionId: number, path: string, onPiece: PieceTaker | null = null) =>
      listing(invoke, "sftp_list", { sessionId, path }, onPiece),
    homeDir: (sessionId: number) => call("sftp_home_dir", { sessionId }),
    stat: (sessionId: number, path: string) => call("sftp_stat", { sessionId, path }),
    readFile: ((sessionId: number, path: string, maxBytes: number, pieces: PieceSink | null = null) =>
      call("sftp_read_file", { sessionId, path, maxBytes }, pieces ?? undefined)) as HeadRead<
      [sessionId: number, path: string, maxBytes: number]
    >,
    readTail: (sessionId: number, path: string, maxBytes: number) =>
      call("sftp_read_tail", { sessionId, path, maxBytes }),
    mkdir: (sessionId: number, path: string) => call("sftp_mkdir", { sessionId, path }),
    rename: (sessionId: number, from: string, to: string) => call("sftp_rename", { sessionId, from, to }),
    chmod: (sessionId: number, path: string, mode: number) => call("sftp_chmod", { sessionId, path, mode }),
    removeFile: (sessionId: number, path: string) => call("sftp_remove_file", { sessionId, path }),
    removeDir: (sessionId: number, path: string) => call("sftp_remove_dir", { sessionId, path }),
    removeAll: (sessionId: number, path: string) => call("sftp_remove_all", { sessionId, path }),
    download: (sessionId: number, remotePath: string, localPath: string, isDir: boolean) =>
      call("sftp_download", { sessionId, remotePath, localPath, isDir }),
    upload: (sessionId: number, localPath: string, remotePath: string, isDir: boolean) =>
      call("sftp_upload", { sessionId, localPath, remotePath, isDir }),
    /** Progress comes as events of the source session. */
    relayCopy: (srcSessionId: number, remotePath: string, dstSessionId: number, dstPath: string, isDir: boolean) =>
      call("sftp_relay_copy", { srcSessionId, remotePath, dstSessionId, dstPath, isDir }),
  };
}
