import { useRef } from "react";
import { commands } from "../bridge/bridge";
import { translate } from "../texts/translate";
import { ConfirmDialog } from "./ConfirmDialog";

// One sign-out per dialog, however often confirm is pressed before it ends; a failed sign-out
// still ends in onLoggedOut, because the native side forgets the account either way.
export function LogoutDialog({ onCancel, onLoggedOut }: { onCancel: () => void; onLoggedOut: () => void }) {
  // A ref, not state: a second click can arrive before React renders the first one's change.
  const underWay = useRef(false);
  const confirm = () => {
    if (underWay.current) return;
    underWay.current = true;
    commands
      .logout()
      .catch(() => undefined)
      .then(() => onLoggedOut());
  };
  return (
    <ConfirmDialog
      title={translate("settings.logout_title")}
      text={translate("settings.logout_text")}
      confirm={translate("settings.logout_confirm")}
      danger
      onConfirm={confirm}
      onCancel={onCancel}
    />
  );
}
