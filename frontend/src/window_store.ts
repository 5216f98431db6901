// What the two window roots' stores share: a state replaced patch by patch, the listeners a
// renderer subscribes with, and events heard only while the window's root is mounted. After
// unmount nothing is stored, so a late answer cannot change a window that is gone.
import { subscribe_events, type EventHandlers } from "./bridge/bridge";

export class WindowStore<S extends object> {
  private readonly listeners = new Set<() => void>();
  protected live = false;

  constructor(protected state_: S) {}

  get state(): S {
    return this.state_;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): S => this.state_;

  // Runs after every change, before the listeners hear of it.
  protected changed(): void {}

  protected set(patch: Partial<S>): void {
    if (!this.live) return;
    this.state_ = { ...this.state_, ...patch };
    this.changed();
    for (const listener of [...this.listeners]) listener();
  }

  // Subscribes to the events; the answer releases them, also when the subscription is granted
  // only after it was called.
  protected listen(handlers: EventHandlers): () => void {
    let release: (() => void) | null = null;
    let gone = false;
    subscribe_events(handlers).then(
      (stop) => {
        if (gone) stop();
        else release = stop;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      release?.();
    };
  }
}
