// Facts about the platform the application runs on.
import type { Invoke } from "./transport/invoke";

export function platformCommands(invoke: Invoke) {
  return {
    iosOnMac: () => invoke<boolean>("platform_ios_on_mac", {}),
  };
}
