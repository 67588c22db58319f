// What a slice of the page store is: its own state and actions, made with
// the whole store's set and get (an action may change what another slice
// holds, such as the shown view) and the store's seams.
import type { StoreApi } from "zustand/vanilla";
import type { PageStore, StoreDeps } from "./pageStore";

export type SetPage = StoreApi<PageStore>["setState"];
export type GetPage = StoreApi<PageStore>["getState"];

export type Slice<T> = (set: SetPage, get: GetPage, deps: StoreDeps) => T;
