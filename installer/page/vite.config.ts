import { defineConfig } from "vitest/config";

// The installer embeds the build output and serves it under a policy that admits exactly one script by
// hash and no inline code, so the build must stay a single script and a single style sheet with no
// inlined assets (tools/embed-assets refuses anything else).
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
    setupFiles: ["./src/test-setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
