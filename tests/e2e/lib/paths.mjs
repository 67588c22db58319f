// Where things are, relative to the repository.
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const buildDir = path.resolve(repoRoot, process.env.E2E_BUILD_DIR ?? "build");
export const appBinary = path.join(buildDir, "apps/desktop/shell/corvane");
export const rigScript = path.join(repoRoot, "tests/fixtures/sshd/rig");
export const screenshotDir = path.join(buildDir, "e2e-screenshots");
export const chromiumPath = process.env.CHROMIUM ?? "/usr/bin/chromium";
