// The order listings are kept in: folders first, then by name in the locale's
// collation. The panes and the parsing worker share it, so that a listing
// the worker put in order needs no sorting again.
import type { SftpEntry } from "./sftp";

const collator = new Intl.Collator();
export const compareNames = (a: string, b: string) => collator.compare(a, b);

export const folderThenName = (a: Pick<SftpEntry, "name" | "isDir">, b: Pick<SftpEntry, "name" | "isDir">) =>
  Number(b.isDir) - Number(a.isDir) || compareNames(a.name, b.name);
