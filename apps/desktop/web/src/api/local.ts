// Local files, the folder grants, and whether the application is sandboxed.
import type { PieceSink } from "./transport/bridge";
import type { Call, Invoke } from "./transport/invoke";
import { listing, type PieceTaker } from "./transport/listing";
import type { HeadRead } from "./sftp";

/** The listing goes by `invoke`, as a remote one does (sftp.ts). */
export function localCommands(invoke: Invoke) {
  const call: Call = invoke;
  return {
    listDir: (path: string, onPiece: PieceTaker | null = null) => listing(invoke, "local_list_dir", { path }, onPiece),
    homeDir: () => call("local_home_dir", {}),
    readFile: ((path: string, maxBytes: number, pieces: PieceSink | null = null) =>
      call("local_read_file", { path, maxBytes }, pieces ?? undefined)) as HeadRead<[path: string, maxBytes: number]>,
    readTail: (path: string, maxBytes: number) => call("local_read_tail", { path, maxBytes }),
    mkdir: (path: string) => call("local_mkdir", { path }),
    rename: (from: string, to: string) => call("local_rename", { from, to }),
    remove: (path: string) => call("local_remove", { path }),
    copy: (from: string, to: string) => call("local_copy", { from, to }),
    chmod: (path: string, mode: number) => call("local_chmod", { path, mode }),
    grantsList: () => call("local_grants_list", {}),
    grantsAdd: (path: string) => call("local_grants_add", { path }),
    grantsRemove: (path: string) => call("local_grants_remove", { path }),
    sandboxed: () => call("local_sandboxed", {}),
  };
}
