// Ad-hoc connections: the find box's quick connect and the advanced form.
import { api, errorText, windowLabelOfPage, type ConnectRequest } from "../../api";
import { pageStore } from "../../store";
import { adhocTitle, quickConnectRequest, type QuickTarget } from "./quickTarget";

/** Connects to the request and adds its tab; resolves with the error text to show, or null on success. */
export async function connectAdhoc(request: ConnectRequest, title: string): Promise<string | null> {
  try {
    const windowLabel = await windowLabelOfPage();
    const id = await api.ssh.connect(windowLabel, request);
    pageStore.getState().addSession({ id, title, status: "connected", reconnect: { kind: "adhoc", request } });
    return null;
  } catch (e) {
    return errorText(e);
  }
}

/** The find box: the text is always read as an address. */
export function quickConnect(target: QuickTarget): Promise<string | null> {
  return connectAdhoc(quickConnectRequest(target), adhocTitle(target.username, target.host));
}
