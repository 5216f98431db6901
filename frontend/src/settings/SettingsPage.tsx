// Stand-in for the settings page: its title and the embedded about block it carries.
import type { ReactNode } from "react";
import type { AccountView, AppInfoView, StatusView } from "../bridge/views";
import { translate } from "../texts/translate";

export interface SettingsPageProps {
  info: AppInfoView;
  account: AccountView | null | undefined;
  status: StatusView | null | undefined;
  about: ReactNode;
  onLanguageChange: () => void;
  onChanged: () => void;
  onShowWelcome: () => void;
  onFolderChanged: () => void;
  onLoggedOut: () => void;
}

export function SettingsPage({ about }: SettingsPageProps) {
  return (
    <section className="page">
      <h1 className="page-title">{translate("settings.title")}</h1>
      {about}
    </section>
  );
}
