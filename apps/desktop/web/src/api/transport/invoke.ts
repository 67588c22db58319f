// The one signature every typed command goes through: the bridge's `invoke`
// in the page, a recording fake in tests. A file read or a listing may take
// its bytes as pieces as they come (see PieceSink in bridge.ts).
import type { PieceSink } from "./bridge";

export type Invoke = <T>(cmd: string, args: Record<string, unknown>, pieces?: PieceSink) => Promise<T>;
