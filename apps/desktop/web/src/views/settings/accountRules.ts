// What the account page shows and sends, apart from its components: the
// verification code as typed, the resend countdown, the sync outcome, the
// push token, dates and the example request.
import type { SyncResult } from "../../api";
import { localDateTime } from "../../ui/dateText";

export const codeLength = 6;
export const resendSeconds = 60;
/** How long a "copy" button reads "copied". */
export const copiedMs = 1500;

/** The code field keeps digits only, the first six of them. */
export function filterCode(typed: string): string {
  return typed.replace(/\D/g, "").slice(0, codeLength);
}

export const codeComplete = (code: string) => code.length === codeLength;

export function resendLabel(seconds: number): string {
  return seconds > 0 ? `resend code (${seconds}s)` : "resend code";
}

/**
 * The seconds before "resend code" may be used again. Starting replaces a
 * running timer; the tick that finds 1 or less ends at 0 and stops.
 */
export class Countdown {
  private timer: ReturnType<typeof setInterval> | null = null;
  private value = 0;

  constructor(private readonly onChange: (seconds: number) => void) {}

  start(): void {
    this.stop();
    this.show(resendSeconds);
    this.timer = setInterval(() => this.tick(), 1000);
  }

  stop(): void {
    if (this.timer === null) return;
    clearInterval(this.timer);
    this.timer = null;
  }

  private tick(): void {
    if (this.value <= 1) {
      this.stop();
      this.show(0);
    } else {
      this.show(this.value - 1);
    }
  }

  private show(seconds: number): void {
    this.value = seconds;
    this.onChange(seconds);
  }
}

export function syncMessage({ action, hostCount }: Pick<SyncResult, "action" | "hostCount">): string {
  if (action === "upToDate") return "Already up to date.";
  if (action === "pulled") return `Pulled ${hostCount} host(s) from the server.`;
  return `Pushed ${hostCount} host(s) to the server.`;
}

/** A long push token shows its first 12 and last 8 characters. */
export function shownToken(token: string): string {
  return token.length > 24 ? `${token.slice(0, 12)}…${token.slice(-8)}` : token;
}

/** A server's date-time as local date and time, "—" for none. */
export function dateCell(text: string | null | undefined): string {
  return text === null || text === undefined || text === "" ? "—" : localDateTime(text);
}

/** How a script sends a notification, with placeholders for the key and the device token. */
export function exampleRequest(serverUrl: string): string {
  const body = JSON.stringify({ token: "<device token>", title: "Build done", body: "...", kind: "text", payload: "" });
  return [
    `curl -X POST ${serverUrl.replace(/\/+$/, "")}/api/v1/notify/send \\`,
    `  -H "Authorization: Bearer qx_xxx" \\`,
    `  -H "Content-Type: application/json" \\`,
    `  -d '${body}'`,
  ].join("\n");
}
