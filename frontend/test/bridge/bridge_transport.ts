// The page's transport to a real application behind the page host's bridge
// (testing/app/page_bridge.h): every invoke a POST of {command, args} on the page's own origin,
// answered with the envelope the desktop window's page opens, and the events of the main window
// as server-sent events. Installed as window.__VELUCARTA_TRANSPORT__ before the bundle runs.
//
// `install_bridge_transport` must stay self-contained: Playwright hands its source text to the
// page, so it may use nothing from outside its own body.
export function install_bridge_transport(): void {
  // Playwright also runs it in the blank document a new page starts with, which has no origin.
  if (!location.protocol.startsWith("http")) return;
  const source = new EventSource("/__bridge/events");
  const open = (text: string): Promise<unknown> => {
    let envelope: { ok?: unknown; value?: unknown; error?: unknown };
    try {
      envelope = JSON.parse(text);
    } catch {
      return Promise.reject("malformed reply");
    }
    if (envelope?.ok === true) return Promise.resolve(envelope.value ?? null);
    if (envelope?.ok === false) return Promise.reject(envelope.error ?? null);
    return Promise.reject("malformed reply");
  };
  window.__VELUCARTA_TRANSPORT__ = {
    label: "main",
    invoke(command, args) {
      return fetch("/__bridge/invoke", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ command, args }),
      })
        .then((response) => response.text())
        .then(open);
    },
    listen(event, handler) {
      const heard = (message: MessageEvent) => handler(JSON.parse(message.data as string));
      source.addEventListener(event, heard);
      return () => source.removeEventListener(event, heard);
    },
  };
}
