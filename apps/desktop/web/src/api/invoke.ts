// The one signature every typed command goes through: the bridge's `invoke`
// in the page, a recording fake in tests.
export type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
