// The page's sixteen stroke icons, drawn in the current text colour so they follow the theme
// and the state of the element that holds them.
export const icon_paths = {
  gear: "M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7Zm8.6 4.9-1.9 1.1.2 2.2-2.1 1.2-1.8-1.3-2 .9-.4 2.2h-2.4l-.4-2.2-2-.9-1.8 1.3-2.1-1.2.2-2.2-1.9-1.1v-2.4l1.9-1.1-.2-2.2 2.1-1.2 1.8 1.3 2-.9.4-2.2h2.4l.4 2.2 2 .9 1.8-1.3 2.1 1.2-.2 2.2 1.9 1.1Z",
  back: "M15 5 8 12l7 7",
  folder: "M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5Z",
  globe: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18Zm-9 9h18M12 3c2.5 2.6 3.7 5.6 3.7 9s-1.2 6.4-3.7 9c-2.5-2.6-3.7-5.6-3.7-9S9.5 5.6 12 3Z",
  sync: "M20 11a8 8 0 0 0-14.3-4.3L4 9m0-5v5h5M4 13a8 8 0 0 0 14.3 4.3L20 15m0 5v-5h-5",
  pause: "M9 5v14M15 5v14",
  play: "M7 5v14l12-7Z",
  check: "m5 12.5 4.5 4.5L19 7.5",
  alert: "M12 8v5m0 3.5v.5M12 3 2 20h20Z",
  offline: "M5 5l14 14M8.5 16.5A5 5 0 0 1 6 7.6M12 19h6a4 4 0 0 0 1-7.9A6 6 0 0 0 9.8 7",
  status: "M4 13h4l2-5 4 10 2-5h4",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  info: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18Zm0 8v5m0-8.5V8",
  external: "M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5",
  file: "M6 3h8l4 4v14H6ZM14 3v4h4",
  close: "M6 6l12 12M18 6 6 18",
} as const;

export type IconName = keyof typeof icon_paths;

export function Icon({ name, size = 18 }: { name: IconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={icon_paths[name]} />
    </svg>
  );
}
