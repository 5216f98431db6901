// Stand-in for the upload-guard review: names the pause and leads back; it resumes nothing.
import type { CapabilitiesView, UploadGuardView } from "../bridge/views";
import { translate } from "../texts/translate";

export interface UploadGuardReviewProps {
  guard: UploadGuardView;
  capabilities: CapabilitiesView | null | undefined;
  onClose: () => void;
}

export function UploadGuardReview({ onClose }: UploadGuardReviewProps) {
  return (
    <section className="page">
      <h1 className="page-title">{translate("upload_guard.title")}</h1>
      <div className="actions start">
        <button type="button" onClick={onClose}>
          {translate("common.back")}
        </button>
      </div>
    </section>
  );
}
