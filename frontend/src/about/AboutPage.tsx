// The installed version and channel, the update check with its actions, help, diagnostics, the
// licences and the legal documents. Shown as a section of its own and, without its title, at the
// end of the settings page. The update actions are AppRoot's: this page only reports the clicks.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { commands } from "../bridge/bridge";
import type { AppInfoView, UpdateStatus } from "../bridge/views";
import { CompanyLogos } from "../frame/CompanyLogos";
import { DiagnosticsDialog } from "../frame/DiagnosticsDialog";
import { Icon } from "../frame/Icon";
import { InfoLink } from "../frame/LinkButton";
import { ProductLogo } from "../frame/ProductLogo";
import { TextDialog } from "../frame/TextDialog";
import { LegalLinks } from "../frame/LegalLinks";
import { translate } from "../texts/translate";
import { NoticesDialog } from "./NoticesDialog";
import { available_version, last_check_time, release_notes } from "./updates";

export interface AboutPageProps {
  info: AppInfoView;
  updateStatus: UpdateStatus | null;
  installing: boolean;
  installFailed: boolean;
  embedded?: boolean;
  onCheck: () => void;
  onInstall: () => void;
}

type OpenDialog = null | "notices" | "notes" | "diagnostics";

const t = translate;
const ignore = (sent: Promise<unknown>) => void sent.catch(() => undefined);

// True while the header's last child (the logos) lies at or below the bottom of its first (the
// title): the logos then align to the start instead of hanging off on the right alone.
function useWrapped(head: RefObject<HTMLDivElement | null>): boolean {
  const [wrapped, setWrapped] = useState(false);
  useLayoutEffect(() => {
    const element = head.current;
    if (!element) return;
    const measure = () => {
      const first = element.firstElementChild;
      const last = element.lastElementChild;
      if (!first || !last || first === last) return;
      setWrapped(last.getBoundingClientRect().top >= first.getBoundingClientRect().bottom);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [head]);
  return wrapped;
}

function UpdatesCard({ status, installing, installFailed, onCheck, onInstall, onNotes }: {
  status: UpdateStatus | null;
  installing: boolean;
  installFailed: boolean;
  onCheck: () => void;
  onInstall: () => void;
  onNotes: () => void;
}) {
  const title = <h2>{t("about.updates_title")}</h2>;
  if (status === null || status.enabled !== true) {
    return (
      <div className="card">
        {title}
        <p className="muted">{t("about.updates_disabled")}</p>
      </div>
    );
  }
  const version = available_version(status);
  if (version !== null) {
    return (
      <div className="card">
        {title}
        <div className="row">
          <Icon name="sync" />
          <strong>{t("about.available", { version })}</strong>
        </div>
        {installFailed && (
          <div className="notice error" role="alert">
            <span>{t("about.install_failed")}</span>
          </div>
        )}
        <div className="actions start">
          <button type="button" className="link" onClick={onNotes}>
            {t("about.whats_new")}
          </button>
          {status.manual === true ? (
            <button type="button" className="primary" onClick={() => ignore(commands.openDownloadPage())}>
              {t("about.download_page")}
            </button>
          ) : (
            <button type="button" className="primary" disabled={installing} onClick={onInstall}>
              {installing ? t("about.installing") : t("about.install")}
            </button>
          )}
        </div>
        <p className="small muted">{t("about.auto_note")}</p>
      </div>
    );
  }
  const checked = last_check_time(status.last_check);
  const checking = status.checking === true;
  return (
    <div className="card">
      {title}
      {status.result === "failed" && <p>{t("about.check_failed")}</p>}
      {status.result === "up_to_date" && (
        <div className="row ok-text">
          <Icon name="check" />
          <strong>{t("about.up_to_date")}</strong>
        </div>
      )}
      <p className="small muted">{checked === null ? t("about.never_checked") : t("about.last_check", { time: checked })}</p>
      <div className="actions start">
        <button type="button" disabled={checking} onClick={onCheck}>
          {checking ? t("about.checking") : t("about.check")}
        </button>
      </div>
      <p className="small muted">{t("about.auto_note")}</p>
    </div>
  );
}

export function AboutPage({ info, updateStatus, installing, installFailed, embedded = false, onCheck, onInstall }: AboutPageProps) {
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const head = useRef<HTMLDivElement>(null);
  const wrapped = useWrapped(head);
  const close = () => setDialog(null);
  const archive = typeof info.server_url === "string" && info.server_url.trim() !== "";
  const notes = release_notes(updateStatus);
  const version = typeof updateStatus?.version === "string" && updateStatus.version !== "" ? updateStatus.version : null;

  const body = (
    <>
      <div className="card">
        <div ref={head} className={wrapped ? "about-head wrapped" : "about-head"}>
          <div className="about-title">
            <div>
              <ProductLogo className="logo about-logo" />
              <h2 className="sr-only">{t("app.name")}</h2>
              <p>{t("settings.version", { version: info.version ?? "" })}</p>
              <p className="small muted">{t(info.channel === "beta" ? "about.channel.beta" : "about.channel.stable")}</p>
            </div>
          </div>
          <CompanyLogos links={info.links ?? {}} />
        </div>
      </div>
      <UpdatesCard
        status={updateStatus}
        installing={installing}
        installFailed={installFailed}
        onCheck={onCheck}
        onInstall={onInstall}
        onNotes={() => setDialog("notes")}
      />
      <div className="card">
        <h2>{t("about.help_title")}</h2>
        <div className="stack">
          <div>
            <button type="button" className="link" onClick={() => ignore(commands.openGuide(null))}>
              {t("about.guide")}
            </button>
          </div>
          <div>
            <InfoLink info={info} name="troubleshooting">
              {t("about.troubleshooting")}
            </InfoLink>
          </div>
          <div>
            <InfoLink info={info} name="support">
              {t("about.support")}
            </InfoLink>
          </div>
          <div>
            <button type="button" className="link" onClick={() => setDialog("diagnostics")}>
              {t("about.diagnostics")}
            </button>
          </div>
        </div>
        <h3 className="small">{t("about.selective_title")}</h3>
        <p className="small muted">{t("about.selective_text")}</p>
      </div>
      <div className="card">
        <h2>{t("about.legal_title")}</h2>
        <div className="stack">
          <div>
            <button type="button" className="link" onClick={() => setDialog("notices")}>
              {t("settings.third_party")}
            </button>
          </div>
          <div>
            <InfoLink info={info} name="privacy">
              {t("about.privacy")}
            </InfoLink>
          </div>
        </div>
        {archive && <LegalLinks server={null} className="start" heading={t("about.archive_legal_title")} />}
        <p className="small muted">{t("about.legal_text")}</p>
      </div>
      {dialog === "notices" && <NoticesDialog onClose={close} />}
      {dialog === "notes" && (
        <TextDialog
          title={t("about.whats_new")}
          intro={version === null ? undefined : t("about.available", { version })}
          text={notes ?? t("about.no_notes")}
          onClose={close}
        />
      )}
      {dialog === "diagnostics" && <DiagnosticsDialog onClose={close} />}
    </>
  );
  if (embedded) return <div className="stack">{body}</div>;
  return (
    <section className="page">
      <h1 className="page-title">{t("nav.about")}</h1>
      {body}
    </section>
  );
}
