import { Icon, type IconName } from "./Icon";

export type StatusLook = "idle" | "syncing" | "offline" | "paused" | "error";

export const status_icons: Record<StatusLook, IconName> = {
  idle: "check",
  syncing: "sync",
  offline: "offline",
  paused: "pause",
  error: "alert",
};

// The square size depends on where the icon sits, so it is the one inline style here.
export function StatusIcon({ look, size = 52 }: { look: StatusLook; size?: number }) {
  return (
    <div className={`status-icon ${look}`} style={{ width: size, height: size }}>
      <Icon name={status_icons[look] ?? "alert"} size={Math.round(size * 0.5)} />
    </div>
  );
}
