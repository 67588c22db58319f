// The restore and reconnect logic wired to the page's store, bridge and storage.
import { api, windowLabelOfPage } from "../../api";
import { readStored, writeStored } from "../../store/storage";
import { pageStore } from "../../store";
import type { RestoreDeps } from "./sessionRestore";

export const restoreDeps: RestoreDeps = {
  store: pageStore,
  api,
  windowLabel: windowLabelOfPage,
  readStored,
  writeStored,
};
