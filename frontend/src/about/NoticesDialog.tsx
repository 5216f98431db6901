// The licences of the components the program ships, read from the page's own origin.
import { useEffect, useRef, useState } from "react";
import { TextDialog } from "../frame/TextDialog";
import { translate } from "../texts/translate";
import { fetch_notices } from "./notices";

export function NoticesDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  // One request per opening, also when the effect runs twice for the same dialog.
  const request = useRef<Promise<string | null> | null>(null);
  useEffect(() => {
    let open = true;
    request.current ??= fetch_notices();
    void request.current.then((notices) => {
      if (!open) return;
      if (notices === null) setFailed(true);
      else setText(notices);
    });
    return () => {
      open = false;
    };
  }, []);
  return (
    <TextDialog
      title={translate("settings.third_party_title")}
      intro={translate("settings.third_party_intro")}
      text={text ?? ""}
      error={failed ? translate("settings.third_party_error") : undefined}
      onClose={onClose}
    />
  );
}
