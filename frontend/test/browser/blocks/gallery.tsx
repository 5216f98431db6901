// The frame's blocks on their own, for the browser tests: bundled by the test, evaluated in the
// served page (so under its style sheet and its content-security policy), and shown one scene at
// a time in place of the page's own root. Never part of the product's bundle.
import { useState, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { AppInfoView, ServiceErrorView } from "../../../src/bridge/views";
import { ConfirmDialog } from "../../../src/frame/ConfirmDialog";
import { ErrorNotice } from "../../../src/frame/ErrorNotice";
import { KeychainNotice } from "../../../src/frame/KeychainNotice";
import { LogoutDialog } from "../../../src/frame/LogoutDialog";
import { NavSidebar } from "../../../src/frame/NavSidebar";
import { OrgBrand } from "../../../src/frame/OrgBrand";
import { ProgressBar } from "../../../src/frame/ProgressBar";
import { QuotaLine } from "../../../src/frame/QuotaLine";
import { ShareReviewNotice } from "../../../src/frame/ShareReviewNotice";
import { share_review_due } from "../../../src/frame/status";
import { TextDialog } from "../../../src/frame/TextDialog";

const LOGO = "data:image/svg+xml;base64," + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"/>');

function Logout() {
  const [outcome, setOutcome] = useState("open");
  if (outcome !== "open") return <p>{outcome}</p>;
  return <LogoutDialog onCancel={() => setOutcome("cancelled")} onLoggedOut={() => setOutcome("signed out")} />;
}

function Confirm() {
  const [outcome, setOutcome] = useState("open");
  if (outcome !== "open") return <p>{outcome}</p>;
  return (
    <ConfirmDialog title="Eliminare?" text="Testo" confirm="Elimina" danger onConfirm={() => setOutcome("confirmed")} onCancel={() => setOutcome("cancelled")} />
  );
}

const info = (email: string): AppInfoView => ({ email, server_url: "https://archivio.example" });

type Args = Record<string, unknown>;

const scenes: Record<string, (args: Args) => ReactElement> = {
  error_notices: () => (
    <div className="stack">
      {(
        [
          { kind: "server", code: "unknown", message: "Quota del gruppo superata", http_status: 503, raw_code: "G7" },
          { kind: "server", code: "unknown", http_status: 503, raw_code: "G7" },
          { kind: "server", code: "unknown" },
        ] as ServiceErrorView[]
      ).map((error, index) => (
        <ErrorNotice key={index} error={error} />
      ))}
    </div>
  ),
  share_review: ({ dismissed }) =>
    share_review_due(2, dismissed) ? <ShareReviewNotice oldLinks={2} onClose={() => {}} /> : <p>none</p>,
  progress: () => (
    <div className="stack">
      {[-0.2, 0.456, 1.7].map((share) => (
        <ProgressBar key={share} share={share} />
      ))}
    </div>
  ),
  quota: () => (
    <div className="stack">
      <QuotaLine quota={{ used: 979, total: 1000 }} />
      <QuotaLine quota={{ used: 980, total: 1000 }} />
    </div>
  ),
  sidebar: ({ email, trash }) => (
    <div className="shell">
      <NavSidebar
        info={info(String(email))}
        account={{ email: String(email), display_name: "Anna", organization: "Studio Rossi" }}
        webLinks={[{ kind: "activity", url: "https://a.example" }]}
        webCounts={{}}
        trash={trash as boolean | undefined}
        logo={LOGO}
        logoDark={null}
        section="status"
        onSection={() => {}}
        onLogout={() => {}}
      />
    </div>
  ),
  org_brand: () => (
    <div className="shell">
      <nav className="sidebar">
        <OrgBrand logo={LOGO} logoDark={LOGO} organization="Studio Rossi" />
      </nav>
    </div>
  ),
  keychain: ({ where, unreadable }) => <KeychainNotice where={where as "app" | "login"} unreadable={unreadable === true} />,
  confirm: () => <Confirm />,
  logout: () => <Logout />,
  markup: ({ name }) => (
    <div className="stack">
      <ErrorNotice error={{ kind: "server", code: "unknown", message: String(name) }} />
      <TextDialog title="Registro" text={String(name)} onClose={() => {}} />
    </div>
  ),
};

let root: Root | null = null;

declare global {
  interface Window {
    __blocks?: { show(scene: string, args?: Args): void };
  }
}

window.__blocks = {
  show(scene, args = {}) {
    root?.unmount();
    const host = document.createElement("div");
    host.id = "root";
    document.getElementById("root")!.replaceWith(host);
    root = createRoot(host);
    const Scene = scenes[scene];
    root.render(<Scene {...args} />);
  },
};
