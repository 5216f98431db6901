// Two suites: components under jsdom and helpers in Node, and the browser tests, which run in
// Node and drive Debian's Chromium against the built page served by the product's own serving code; the
// browser test over the real application (project "bridge") runs on its own, under a keyring.
import { defineConfig } from "vitest/config";
import { CASE_LIMIT_MS, WAIT_MS } from "./test/wait";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    // Three test files at once: a browser file spends most of its time waiting for the page,
    // and the files share one browser, so a third file fills two cores without flooding them.
    maxWorkers: 3,
    minWorkers: 1,
    // A poll watches its effect until the run's limit, never vitest's default second.
    expect: { poll: { timeout: WAIT_MS } },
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
          // One Chromium for the run; each file connects from its own worker.
          globalSetup: ["test/browser/chromium_server.ts"],
          pool: "forks",
          // Limits against a hang only, generous for a loaded machine; nothing is timed.
          testTimeout: CASE_LIMIT_MS,
          hookTimeout: CASE_LIMIT_MS,
        },
      },
      {
        extends: true,
        test: {
          name: "bridge",
          environment: "node",
          include: ["test/bridge/*.bridge.test.ts"],
          globalSetup: ["test/browser/chromium_server.ts"],
          pool: "forks",
        },
      },
    ],
  },
});
