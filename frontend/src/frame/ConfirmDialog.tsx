import { useEffect, useRef, type ReactNode } from "react";
import { translate } from "../texts/translate";

export interface ConfirmDialogProps {
  title: ReactNode;
  text: ReactNode;
  confirm: ReactNode;
  cancel?: ReactNode;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

// A dangerous confirmation starts on its cancel button, so a stray Enter does not confirm it.
// The overlay does not react to clicks: only the buttons and Escape decide.
export function ConfirmDialog(props: ConfirmDialogProps) {
  const { title, text, confirm, cancel, danger = false, onConfirm, onCancel } = props;
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);
  useEffect(() => {
    if (danger) cancelButton.current?.focus();
  }, [danger]);
  return (
    <div className="overlay" role="dialog" aria-modal="true" aria-labelledby="confirm-dialog-title">
      <div className="dialog">
        <h1 id="confirm-dialog-title">{title}</h1>
        <p>{text}</p>
        <div className="actions">
          <button type="button" ref={cancelButton} onClick={onCancel}>
            {cancel ?? translate("common.cancel")}
          </button>
          <button type="button" className={danger ? "danger solid" : "primary"} onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
