// What a session event's payload means for the tab and its screen.
import type { SessionStatus } from "../../store/types";

export interface SessionEventEffect {
  status?: SessionStatus;
  text?: string;
}

const grey = (s: string) => `\r\n\x1b[90m${s}\x1b[0m\r\n`;
const red = (s: string) => `\r\n\x1b[31m${s}\x1b[0m\r\n`;

export function sessionEventEffect(payload: unknown): SessionEventEffect {
  if (typeof payload !== "string") return {};
  if (payload === "closed" || payload === "eof") {
    return { status: "closed", text: grey("[connection closed]") };
  }
  if (payload.startsWith("error:")) {
    return { status: "error", text: red(`[${payload.slice("error:".length)}]`) };
  }
  if (payload.startsWith("exit:")) {
    return { text: grey(`[process exited with ${payload.slice("exit:".length)}]`) };
  }
  return {};
}

/** What the screen says of a paste whose rest the session did not take, and why. */
export function pasteCutShort(reason: string): string {
  return red(`[paste cut short: ${reason}]`);
}
