// The one signature every typed command goes through: the bridge's `invoke`
// in the page, a recording fake in tests. A file read or a listing may take
// its bytes as pieces as they come (see PieceSink in bridge.ts).
import type { PieceSink } from "./bridge";
import type { Commands } from "./bridgeTypes";

export type Invoke = <T>(cmd: string, args: Record<string, unknown>, pieces?: PieceSink) => Promise<T>;

/**
 * A listed command's call: its arguments and its answer typed as the command
 * list gives them. Any `Invoke` is one.
 */
export type Call = <C extends keyof Commands>(
  cmd: C,
  args: Commands[C]["args"],
  pieces?: PieceSink,
) => Promise<Commands[C]["answer"]>;
