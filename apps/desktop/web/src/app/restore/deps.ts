// The restore and reconnect logic wired to the page's store, bridge and storage.
import { invoke, windowLabelOfPage } from "../../api/bridge";
import { readStored, writeStored } from "../../store/storage";
import { pageStore } from "../../store";
import type { RestoreDeps } from "./sessionRestore";

export const restoreDeps: RestoreDeps = {
  store: pageStore,
  invoke,
  windowLabel: windowLabelOfPage,
  readStored,
  writeStored,
};
