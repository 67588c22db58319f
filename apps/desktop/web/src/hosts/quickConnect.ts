// The find box's quick connect: the text is always read as an address.
import { errorText, invoke, windowLabelOfPage } from "../bridge";
import { pageStore } from "../store";
import { adhocTitle, quickConnectRequest, type QuickTarget } from "./quickTarget";

/** Connects to the target and adds its tab; resolves with the error text to show, or null on success. */
export async function quickConnect(target: QuickTarget): Promise<string | null> {
  const request = quickConnectRequest(target);
  try {
    const windowLabel = await windowLabelOfPage();
    const id = await invoke<number>("ssh_connect", { windowLabel, request });
    pageStore.getState().addSession({
      id,
      title: adhocTitle(target.username, target.host),
      status: "connected",
      reconnect: { kind: "adhoc", request },
    });
    return null;
  } catch (e) {
    return errorText(e);
  }
}
