// Two suites: components under jsdom and helpers in Node, and the browser tests, which run in
// Node and drive Debian's Chromium against the built page served by the product's own serving code; the
// browser test over the real application (project "bridge") runs on its own, under a keyring.
import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    // At most two test files at once, so a busy machine is not flooded with browsers.
    maxWorkers: 2,
    minWorkers: 1,
    projects: [
      // Setting up a document costs a test file more than most files' cases do, so only the
      // components' tests get one; a .ts file that needs a document says so in its first line
      // (`// @vitest-environment jsdom`).
      {
        extends: true,
        test: {
          name: "unit",
          environment: "node",
          include: ["src/**/*.test.ts", "test/*.test.ts"],
          // A limit against a hang only: the randomized cases take seconds on a loaded machine.
          testTimeout: 60000,
        },
      },
      {
        extends: true,
        test: {
          name: "unit-dom",
          environment: "jsdom",
          include: ["src/**/*.test.tsx"],
          testTimeout: 60000,
        },
      },
      {
        extends: true,
        test: {
          // The cost of reloading on every event, printed as a ratio; nothing is timed.
          name: "measure",
          environment: "jsdom",
          include: ["test/measure/*.measure.test.tsx"],
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["test/browser/*.browser.test.ts"],
          // One Chromium per file, started in the file's own worker.
          pool: "forks",
          // Limits against a hang only, generous for a loaded machine; nothing is timed.
          testTimeout: 120000,
          hookTimeout: 120000,
        },
      },
      {
        extends: true,
        test: {
          name: "bridge",
          environment: "node",
          include: ["test/bridge/*.bridge.test.ts"],
          pool: "forks",
        },
      },
    ],
  },
});
