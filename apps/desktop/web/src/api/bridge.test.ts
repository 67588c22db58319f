import { describe, expect, it } from "vitest";
import { Bridge, type BridgeEvent } from "./bridge";

function connected(label?: string) {
  const sent: object[] = [];
  const bridge = new Bridge();
  bridge.attach(
    {
      send: (m) => {
        sent.push(m);
        return Promise.resolve();
      },
    },
    label,
  );
  return { bridge, sent };
}

describe("bridge", () => {
  it("takes the window label from the first message or from the desktop host", async () => {
    const loop = connected();
    loop.bridge.receive({ window: "main-2" });
    await expect(loop.bridge.label).resolves.toBe("main-2");
    await expect(connected("main").bridge.label).resolves.toBe("main");
  });

  it("matches replies to calls, in or out of order, single or batched", async () => {
    const { bridge, sent } = connected("main");
    const a = bridge.invoke("ssh_write", { sessionId: 1, data: [104] });
    const b = bridge.invoke("vault_list_hosts");
    expect(sent).toEqual([
      { id: 1, cmd: "ssh_write", args: { sessionId: 1, data: [104] } },
      { id: 2, cmd: "vault_list_hosts", args: {} },
    ]);
    bridge.receive([
      { id: 2, ok: [] },
      { id: 1, err: "session not found: 1" },
    ]);
    await expect(b).resolves.toEqual([]);
    await expect(a).rejects.toBe("session not found: 1");
  });

  it("delivers events in order to every subscriber, and listens once per name", async () => {
    const { bridge, sent } = connected("main");
    const got: string[] = [];
    const un1 = await bridge.listen("ssh-data:1", (e: BridgeEvent) => got.push(`1:${JSON.stringify(e.payload)}`));
    const un2 = await bridge.listen("ssh-data:1", (e: BridgeEvent) => got.push(`2:${JSON.stringify(e.payload)}`));
    bridge.receive([
      { event: "ssh-data:1", payload: [104] },
      { event: "ssh-data:2", payload: [1] },
      { event: "ssh-data:1", payload: [105] },
    ]);
    expect(got).toEqual(["1:[104]", "2:[104]", "1:[105]", "2:[105]"]);
    un1();
    un1();
    expect(sent).toEqual([{ listen: "ssh-data:1" }]);
    un2();
    expect(sent).toEqual([{ listen: "ssh-data:1" }, { unlisten: "ssh-data:1" }]);
    bridge.receive({ event: "ssh-data:1", payload: [0] });
    expect(got).toHaveLength(4);
  });

  it("a handler that throws does not stop the others", async () => {
    const { bridge } = connected("main");
    const got: unknown[] = [];
    await bridge.listen("x", () => {
      throw new Error("boom");
    });
    await bridge.listen("x", (e) => got.push(e.payload));
    const log = console.error;
    console.error = () => {};
    bridge.receive({ event: "x", payload: 1 });
    console.error = log;
    expect(got).toEqual([1]);
  });

  it("fails waiting calls when the carrier closes", async () => {
    const { bridge } = connected("main");
    const call = bridge.invoke("ssh_connect", {});
    bridge.close("connection to the application closed");
    await expect(call).rejects.toBe("connection to the application closed");
  });
});
