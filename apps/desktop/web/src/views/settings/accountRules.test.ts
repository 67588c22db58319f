import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Countdown, exampleRequest, filterCode, dateCell, resendLabel, shownToken, syncMessage } from "./accountRules";

describe("account page", () => {
  it.each([
    ["12-34-56", "123456"],
    ["12345678", "123456"],
    ["abc123", "123"],
    [" 0 1 2 ", "012"],
  ])("the code field keeps %j as %j", (typed, kept) => {
    expect(filterCode(typed)).toBe(kept);
  });

  it.each([
    ["a".repeat(24), "a".repeat(24)],
    ["abcdefghijklmnopqrstuvwxy", "abcdefghijkl…rstuvwxy"],
    ["0123456789abcdefghijklmnopqrst", "0123456789ab…mnopqrst"],
  ])("a push token of %j shows as %j", (token, shown) => {
    expect(shownToken(token)).toBe(shown);
  });

  it.each([
    [{ action: "upToDate", hostCount: 0 }, "Already up to date."],
    [{ action: "upToDate", hostCount: 3 }, "Already up to date."],
    [{ action: "pulled", hostCount: 1 }, "Pulled 1 host(s) from the server."],
    [{ action: "pushed", hostCount: 0 }, "Pushed 0 host(s) to the server."],
  ] as const)("sync %o reads %j", (result, text) => {
    expect(syncMessage(result)).toBe(text);
  });

  it.each([
    [null, "—"],
    [undefined, "—"],
    ["", "—"],
    ["not a date", "not a date"],
  ])("the date %j shows as %j", (text, shown) => {
    expect(dateCell(text)).toBe(shown);
  });

  it("a date shows in local form", () => {
    const text = "2024-05-01T10:00:00.5+00:00";
    expect(dateCell(text)).toBe(new Date(text).toLocaleString());
  });

  it.each([
    ["https://api.example.org", "https://api.example.org/api/v1/notify/send"],
    ["http://127.0.0.1:8080//", "http://127.0.0.1:8080/api/v1/notify/send"],
  ])("the example request for %j posts to %j", (server, address) => {
    const lines = exampleRequest(server).split("\n");
    expect(lines).toEqual([
      `curl -X POST ${address} \\`,
      '  -H "Authorization: Bearer qx_xxx" \\',
      '  -H "Content-Type: application/json" \\',
      `  -d '{"token":"<device token>","title":"Build done","body":"...","kind":"text","payload":""}'`,
    ]);
  });
});

describe("resend countdown", () => {
  let shown: number[];
  let countdown: Countdown;
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    countdown = new Countdown((s) => shown.push(s));
  });
  afterEach(() => {
    countdown.stop();
    vi.useRealTimers();
  });

  it("counts down once a second, ends at 0 and stops", () => {
    countdown.start();
    expect(shown).toEqual([60]);
    vi.advanceTimersByTime(1000);
    expect(shown.at(-1)).toBe(59);
    vi.advanceTimersByTime(58_000);
    expect(shown.at(-1)).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(shown.at(-1)).toBe(0);
    expect(resendLabel(0)).toBe("resend code");
    const count = shown.length;
    vi.advanceTimersByTime(10_000);
    expect(shown.length).toBe(count);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a restart replaces the running timer", () => {
    countdown.start();
    vi.advanceTimersByTime(30_500);
    expect(shown.at(-1)).toBe(30);
    countdown.start();
    expect(shown.at(-1)).toBe(60);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(shown.slice(-2)).toEqual([60, 59]);
    expect(resendLabel(59)).toBe("resend code (59s)");
  });

  it("stopping leaves the value where it was", () => {
    countdown.start();
    vi.advanceTimersByTime(2000);
    countdown.stop();
    vi.advanceTimersByTime(5000);
    expect(shown).toEqual([60, 59, 58]);
  });
});
