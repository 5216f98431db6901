import type { QuotaView } from "../bridge/views";
import { quota_text } from "../texts/account";
import { current_language, translate } from "../texts/translate";
import { ProgressBar } from "./ProgressBar";

// From this share on, the bar is drawn as full: the last two per cent leave no room to work.
export const QUOTA_FULL_SHARE = 0.98;

export function QuotaLine({ quota, compact = false }: { quota: QuotaView | null | undefined; compact?: boolean }) {
  const language = current_language();
  const { key, params, share } = quota_text(quota, language);
  const line = translate(key, params, language);
  if (compact) return <div className="small muted">{line}</div>;
  return (
    <div>
      <div>{line}</div>
      {share !== null && <ProgressBar share={share} full={share >= QUOTA_FULL_SHARE} />}
    </div>
  );
}
