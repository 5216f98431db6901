// The licence notices lie at the root of the page's origin. The path is relative on purpose:
// it resolves against the page, so it reaches "/avvisi-terze-parti.txt" and never a file
// under "/assets/".
export const NOTICES_PATH = "avvisi-terze-parti.txt";

// The text, or null when the request fails or answers with anything but a success.
export async function fetch_notices(): Promise<string | null> {
  try {
    const response = await fetch(NOTICES_PATH);
    return response.ok ? await response.text() : null;
  } catch {
    return null;
  }
}
