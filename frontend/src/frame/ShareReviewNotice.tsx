import { commands } from "../bridge/bridge";
import type { WebLinkView } from "../bridge/views";
import { translate } from "../texts/translate";
import { Icon } from "./Icon";

// Which links count as old is the archive's decision; the page only shows its count.
export function ShareReviewNotice({
  oldLinks,
  link,
  onClose,
}: {
  oldLinks: number;
  link?: WebLinkView | null;
  onClose: () => void;
}) {
  const close = translate("common.close");
  const kind = link?.kind;
  return (
    <div className="notice info share-review" role="status">
      <span>
        {oldLinks === 1
          ? translate("share_review.notice_one")
          : translate("share_review.notice", { count: oldLinks })}
        {typeof kind === "string" && (
          <>
            {" "}
            <button
              type="button"
              className="link"
              onClick={() => {
                commands.openWebLink(kind).catch(() => undefined);
              }}
            >
              {translate("share_review.open")}
            </button>
          </>
        )}
      </span>
      <button type="button" className="icon" title={close} aria-label={close} onClick={onClose}>
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}
