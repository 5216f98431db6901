import { useState, type ReactNode } from "react";
import type { ServiceErrorView } from "../bridge/views";
import { service_error_parts, wants_diagnostics } from "../texts/messages";
import { translate } from "../texts/translate";
import { DiagnosticsDialog } from "./DiagnosticsDialog";

// What the archive wrote is shown as text only, never as markup.
export function ErrorNotice({ error, children }: { error: ServiceErrorView; children?: ReactNode }) {
  const [diagnostics, setDiagnostics] = useState(false);
  const { text, detail } = service_error_parts(error);
  return (
    <div className="notice error" role="alert">
      <span>
        {text}
        {detail !== null && (
          <>
            {" "}
            <span className="error-code small">({detail})</span>
          </>
        )}
      </span>
      {wants_diagnostics(error) && (
        <button type="button" onClick={() => setDiagnostics(true)}>
          {translate("about.diagnostics")}
        </button>
      )}
      {children}
      {diagnostics && <DiagnosticsDialog onClose={() => setDiagnostics(false)} />}
    </div>
  );
}
