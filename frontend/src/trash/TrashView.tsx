// Stand-in for the trash view: the section's title and what the trash holds.
import type { WorkspaceView } from "../bridge/views";
import { translate } from "../texts/translate";

export function TrashView(_: { spaces: WorkspaceView[] }) {
  return (
    <section className="page">
      <h1 className="page-title">{translate("trash.title")}</h1>
      <p className="muted">{translate("trash.intro")}</p>
    </section>
  );
}
