// The API keys the user's scripts send notifications with. The server's
// records keep its snake_case keys.
import type { Invoke } from "./transport/invoke";

export interface ApiKeyDto {
  id: string;
  name: string;
  created_at: string;
  last_used_at?: string | null;
  revoked_at?: string | null;
}

/** A new key: `key` is its secret, shown this once. */
export interface ApiKeyCreatedDto {
  id: string;
  name: string;
  key: string;
  created_at: string;
}

export function apiKeyCommands(invoke: Invoke) {
  return {
    list: () => invoke<ApiKeyDto[]>("apikey_list", {}),
    create: (name: string) => invoke<ApiKeyCreatedDto>("apikey_create", { name }),
    revoke: (id: string) => invoke<null>("apikey_revoke", { id }),
  };
}
