// The page's only way out. In the desktop window the native side registers the reply-capable
// script message handler "velucarta": a call posts {command, args} and is answered with the
// envelope {ok: true, value} or {ok: false, error}. Events come the other way, by the native side
// calling window.__velucarta_emit(name, payloadText) with the payload as JSON text (empty for no
// payload). The window's label sits in window.__VELUCARTA_WINDOW__.
//
// A test installs window.__VELUCARTA_TRANSPORT__ before the bundle runs and the page then talks
// to it instead; the product never sets it.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): () => void;
  readonly label: string;
}

export type Envelope = { ok: true; value?: unknown } | { ok: false; error?: unknown };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __VELUCARTA_TRANSPORT__?: Transport;
    __VELUCARTA_WINDOW__?: string;
    __velucarta_emit?: (name: string, payloadText: string) => void;
    webkit?: { messageHandlers?: { velucarta?: MessageHandler } };
  }
}

// The reply may reach the page as the envelope itself or as its JSON text; anything else is a
// broken native side and rejects like an error of its own, never as a success.
export function open_envelope(reply: unknown): Promise<unknown> {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      return Promise.reject("malformed reply");
    }
  }
  if (envelope !== null && typeof envelope === "object" && "ok" in envelope) {
    const e = envelope as Envelope;
    if (e.ok === true) return Promise.resolve(e.value ?? null);
    if (e.ok === false) return Promise.reject(e.error ?? null);
  }
  return Promise.reject("malformed reply");
}

// An event payload is JSON text; the empty text is an event without payload. Text that does not
// parse is handed on as it came, so a listener still learns that the event happened.
export function parse_payload(text: string): unknown {
  if (text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function native_transport(win: Window): Transport {
  const handlers = new Map<string, Set<EventHandler>>();
  win.__velucarta_emit = (name, payloadText) => {
    const set = handlers.get(name);
    if (!set) return;
    const payload = parse_payload(payloadText);
    for (const handler of [...set]) handler(payload);
  };
  return {
    label: typeof win.__VELUCARTA_WINDOW__ === "string" ? win.__VELUCARTA_WINDOW__ : "main",
    invoke(command, args) {
      const channel = win.webkit?.messageHandlers?.velucarta;
      if (!channel) return Promise.reject("no native channel");
      return channel.postMessage({ command, args }).then(open_envelope);
    },
    listen(event, handler) {
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
}

let chosen: Transport | undefined;

export function transport(): Transport {
  if (!chosen) chosen = window.__VELUCARTA_TRANSPORT__ ?? native_transport(window);
  return chosen;
}

// For tests of this module only: forget the chosen transport.
export function reset_transport_for_tests(): void {
  chosen = undefined;
}
