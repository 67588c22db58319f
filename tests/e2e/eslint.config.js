// Lint rules for the end-to-end suites: typescript-eslint with type
// information (the packages' types and JSDoc) on plain JavaScript.
// Formatting is Prettier's.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(js.configs.recommended, tseslint.configs.recommendedTypeChecked, {
  languageOptions: {
    // Callbacks of page.evaluate run in the browser.
    globals: { ...globals.node, ...globals.browser },
    parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
  },
  rules: {
    // node:test runs what describe and test return itself.
    "@typescript-eslint/no-floating-promises": [
      "error",
      {
        allowForKnownSafeCalls: [{ from: "package", package: "node:test", name: ["describe", "test", "it"] }],
      },
    ],
  },
});
