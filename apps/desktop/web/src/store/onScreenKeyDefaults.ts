// The on-screen keys enabled when nothing valid is stored. The list is JSON
// so that the end-to-end suites read the same one.
import defaults from "./onScreenKeyDefaults.json";

export const defaultKbdKeys: readonly string[] = defaults;
