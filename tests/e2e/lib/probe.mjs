// Exits 0 when the built corvane serves the page in test mode, else prints why and exits 3.
import fs from "node:fs";
import { startApp } from "./app.mjs";
import { appBinary } from "./paths.mjs";

if (!fs.existsSync(appBinary)) {
  console.log(`${appBinary} is not built`);
  process.exit(3);
}
try {
  const app = await startApp({ readyMs: 10000 });
  await app.stop();
  fs.rmSync(app.dataHome, { recursive: true, force: true });
} catch (e) {
  console.log(`corvane --serve --test-mode is not available: ${e.message.split("\n")[0]}`);
  process.exit(3);
}
