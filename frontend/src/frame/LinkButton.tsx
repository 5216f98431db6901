import type { ReactNode } from "react";
import { commands } from "../bridge/bridge";
import type { AppInfoView, AppLinks } from "../bridge/views";

// Fire and forget: the native side decides whether the address may be opened, and its answer
// is not shown.
export function open_link(url: unknown): void {
  if (typeof url === "string" && url !== "") commands.openLink(url).catch(() => undefined);
}

export function LinkButton({
  url,
  className = "link",
  children,
}: {
  url: string | null | undefined;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button type="button" className={className} onClick={() => open_link(url)}>
      {children}
    </button>
  );
}

export function InfoLink({
  info,
  name,
  children,
}: {
  info: AppInfoView | null | undefined;
  name: keyof AppLinks;
  children: ReactNode;
}) {
  return <LinkButton url={info?.links?.[name]}>{children}</LinkButton>;
}
