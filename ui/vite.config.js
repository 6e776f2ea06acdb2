import { defineConfig } from "vite";

export default defineConfig({
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    target: "es2022",
    // The content security policy refuses data: addresses.
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  test: {
    environment: "jsdom",
    // The computer's own zone: not UTC, so that mixing the two up shows.
    env: { TZ: "America/New_York" },
    setupFiles: "src/testing/setup.ts",
    testTimeout: 60_000,
  },
});
