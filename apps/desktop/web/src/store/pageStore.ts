// The page's one central store, made of slices. Every action replaces what it
// changes with new values (never in place), so subscribers can judge changes
// by identity.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { PageApi } from "../api";
import { createAccountSlice, type AccountActions, type AccountState } from "./accountSlice";
import { createListsSlice, type ListsActions, type ListsState } from "./listsSlice";
import { createPreferencesSlice, type PreferencesActions, type PreferencesState } from "./preferencesSlice";
import { createSessionsSlice, type SessionsActions, type SessionsState } from "./sessionsSlice";
import { createSftpTabsSlice, type SftpTabsActions, type SftpTabsState } from "./sftpTabsSlice";
import { createViewSlice, type ViewActions, type ViewState } from "./viewSlice";

export type PageState = SessionsState & ViewState & PreferencesState & ListsState & AccountState & SftpTabsState;
export type PageActions = SessionsActions &
  ViewActions &
  PreferencesActions &
  ListsActions &
  AccountActions &
  SftpTabsActions;
export type PageStore = PageState & PageActions;

/** The store's seams: the back end's commands, local storage and time. */
export interface StoreDeps {
  api: PageApi;
  readStored: (key: string) => string | null;
  writeStored: (key: string, value: string) => void;
  /** Runs fn after ms milliseconds (a seam for tests). */
  later: (fn: () => void, ms: number) => void;
  now: () => number;
}

export function createPageStore(deps: StoreDeps): StoreApi<PageStore> {
  return createStore<PageStore>()((set, get) => ({
    ...createSessionsSlice(set, get, deps),
    ...createViewSlice(set, get, deps),
    ...createPreferencesSlice(set, get, deps),
    ...createListsSlice(set, get, deps),
    ...createAccountSlice(set, get, deps),
    ...createSftpTabsSlice(set, get, deps),
  }));
}
