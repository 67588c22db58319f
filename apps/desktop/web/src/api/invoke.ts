// The one signature every typed command goes through: the bridge's `invoke`
// in the page, a recording fake in tests. A file read may take its bytes as
// pieces instead, a listing its first rows first (see AnswerTaker in bridge.ts).
import type { AnswerTaker } from "./bridge";

export type Invoke = <T>(cmd: string, args: Record<string, unknown>, take?: AnswerTaker) => Promise<T>;
