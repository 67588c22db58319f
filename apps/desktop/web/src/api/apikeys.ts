// The API keys the user's scripts send notifications with.
import type { Call } from "./transport/invoke";

export function apiKeyCommands(call: Call) {
  return {
    list: () => call("apikey_list", {}),
    create: (name: string) => call("apikey_create", { name }),
    revoke: (id: string) => call("apikey_revoke", { id }),
  };
}
