// The page's one store instance, wired to the bridge and local storage.
import { useStore } from "zustand";
import { api } from "../api";
import { readStored, writeStored } from "./storage";
import { createPageStore, type PageStore } from "./pageStore";

export const pageStore = createPageStore({
  api,
  readStored,
  writeStored,
  later: (fn, ms) => void setTimeout(fn, ms),
  now: () => Date.now(),
});

export function usePage<T>(selector: (s: PageStore) => T): T {
  return useStore(pageStore, selector);
}

export type { PageStore } from "./pageStore";
