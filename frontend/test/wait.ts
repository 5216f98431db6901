// How long a browser test waits for any one effect (an `expect.poll`, a locator, a navigation):
// VELUCARTA_E2E_WAIT_SECONDS, as for every end-to-end wait of the project, else 30 s. A correct
// page meets it by far on a loaded machine; a slow machine makes the run slower, never red.
const seconds = Number(process.env.VELUCARTA_E2E_WAIT_SECONDS);
export const WAIT_MS = 1000 * (Number.isFinite(seconds) && seconds > 0 ? seconds : 30);

// The limit of one whole case or hook against a hang: a case waits for many effects in turn.
export const CASE_LIMIT_MS = 4 * WAIT_MS;
