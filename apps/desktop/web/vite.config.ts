import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // The page script holds React, the store and the terminal widget in one file.
    chunkSizeWarningLimit: 1024,
  },
  // The timeout only stops a hang: on a loaded machine a case feeding a
  // listing through the fake workers in 5-byte pieces has passed 5 s.
  test: { environment: "node", testTimeout: 30_000 },
});
