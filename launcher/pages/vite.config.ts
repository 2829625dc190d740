import { readFileSync } from "node:fs";

import { defineConfig } from "vitest/config";

// The build settings reach the pages through a file CMake writes from its cache (LAUNCHER_PAGE_SETTINGS
// names it); without one (page development, Vitest) the development values hold, with the version that
// the project's CMakeLists.txt declares.
function projectVersion(): string {
  const cmake = readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8");
  const match = /^project\(\S+ VERSION (\S+)/m.exec(cmake);
  if (!match?.[1]) throw new Error("no project version in CMakeLists.txt");
  return match[1];
}

function pageSettings(): Record<string, string> {
  const defaults = { authorityBaseUrl: "http://127.0.0.1:5080", manifestPlatform: "linux-x86_64", version: projectVersion() };
  const file = process.env.LAUNCHER_PAGE_SETTINGS;
  return file ? { ...defaults, ...JSON.parse(readFileSync(file, "utf8")) } : defaults;
}

// The launcher embeds the build output and serves it under a policy that admits its own scripts (the
// entry also by hash) and no inline code, so the build must stay one entry script, the chunks it imports
// (the workspace is one, app/workspaceScript.tsx), and a single style sheet with no inlined assets
// (tools/embed-assets/embed-assets.mjs refuses anything else).
export default defineConfig({
  base: "/",
  define: { __LAUNCHER_BUILD__: JSON.stringify(pageSettings()) },
  build: {
    target: "es2022",
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    // Tests run beside parallel builds; the default 5 s is too short for the ones that start processes.
    testTimeout: 30000,
    setupFiles: ["./src/test-setup.ts"],
    // Style sheets are empty in tests, except the base sheet, whose theme colours a test reads.
    css: { include: [/src\/styles\/base\.css/] },
    // The asset embedder is tested with the pages it embeds.
    include: ["src/**/*.test.{ts,tsx}", "../../tools/embed-assets/*.test.ts"],
  },
});
