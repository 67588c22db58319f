// Facts about the platform the application runs on.
import type { Call } from "./transport/invoke";

export function platformCommands(call: Call) {
  return {
    iosOnMac: () => call("platform_ios_on_mac", {}),
  };
}
