// What the suites keep on the page's window.
export {};

declare global {
  interface Window {
    /** Content-Security-Policy violations the page reported. */
    __cspViolations?: string[];
    /** The tap on the bridge socket (lib/tap.mjs), when installed. */
    __tap: import("./tap.mjs").Tap;
    /** Whether the body carried `drag-active` at any moment a suite watched it. */
    __dragSeen?: boolean;
    /** Background calls of startBackgroundCall, by index. */
    /** The pointer's presses since the page loaded (the keyboard suite's count). */
    __presses?: number;
    /** What a pane said while a listing came (the big lists suite's watch); null once read. */
    __said?: Set<string> | null;
    __e2eCalls?: { prompts: unknown[]; done: boolean; ok: unknown; err: string | undefined }[];
  }
}
