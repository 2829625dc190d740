import { defineConfig } from "vitest/config";

// The launcher embeds the build output and serves it under a policy that admits exactly one script by
// hash and no inline code, so the build must stay a single script and a single style sheet with no
// inlined assets (scripts/embed-assets.mjs refuses anything else).
export default defineConfig({
  base: "/",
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
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
  },
});
