import { useEffect, useState } from "react";
import { commands } from "../bridge/bridge";
import { translate } from "../texts/translate";
import { TextDialog } from "./TextDialog";

export function DiagnosticsDialog({ onClose }: { onClose: () => void }) {
  // null until the report arrives; a failed read shows an empty report that can still be saved.
  const [report, setReport] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    let live = true;
    commands
      .diagnostics()
      .then(
        (text) => (typeof text === "string" ? text : ""),
        () => "",
      )
      .then((text) => {
        if (live) setReport(text);
      });
    return () => {
      live = false;
    };
  }, []);
  const save = () => {
    commands.saveDiagnostics().then(
      (written) => setSaved(written === true),
      () => setSaved(false),
    );
  };
  return (
    <TextDialog
      title={translate("about.diagnostics_title")}
      intro={translate("about.diagnostics_intro")}
      text={report ?? ""}
      extra={
        <>
          {saved && <span className="ok-text">{translate("settings.saved")}</span>}
          <button type="button" disabled={report === null} onClick={save}>
            {translate("about.diagnostics_save")}
          </button>
        </>
      }
      onClose={onClose}
    />
  );
}
