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
  test: { environment: "node" },
});
