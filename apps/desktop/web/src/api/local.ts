// Local files, the folder grants, and whether the application is sandboxed.
import type { Invoke } from "./transport/invoke";
import type { PieceSink } from "./transport/bridge";
import { listing, type PieceTaker } from "./transport/listing";
import type { FileReadResult, HeadRead } from "./sftp";

export function localCommands(invoke: Invoke) {
  return {
    listDir: (path: string, onPiece: PieceTaker | null = null) => listing(invoke, "local_list_dir", { path }, onPiece),
    homeDir: () => invoke<string>("local_home_dir", {}),
    readFile: ((path: string, maxBytes: number, pieces: PieceSink | null = null) =>
      invoke("local_read_file", { path, maxBytes }, pieces ?? undefined)) as HeadRead<[path: string, maxBytes: number]>,
    readTail: (path: string, maxBytes: number) => invoke<FileReadResult>("local_read_tail", { path, maxBytes }),
    mkdir: (path: string) => invoke<null>("local_mkdir", { path }),
    rename: (from: string, to: string) => invoke<null>("local_rename", { from, to }),
    remove: (path: string) => invoke<null>("local_remove", { path }),
    copy: (from: string, to: string) => invoke<null>("local_copy", { from, to }),
    chmod: (path: string, mode: number) => invoke<null>("local_chmod", { path, mode }),
    grantsList: () => invoke<string[]>("local_grants_list", {}),
    grantsAdd: (path: string) => invoke<string>("local_grants_add", { path }),
    grantsRemove: (path: string) => invoke<null>("local_grants_remove", { path }),
    sandboxed: () => invoke<boolean>("local_sandboxed", {}),
  };
}
