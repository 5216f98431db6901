// @vitest-environment node
// The page's half of the missing-keys check: every literal key the page's code names and every
// key its tables form has a text in both catalogue copies, but for the codes the catalogues leave
// without a text on purpose. A case added to a table without its text fails here.
import { describe, expect, it } from "vitest";
import { sidebar_sections } from "../frame/NavSidebar";
import { status_icons } from "../frame/StatusIcon";
import { attention_kind_order } from "../status/attention";
import { legal_page_kinds } from "./account";
import {
  blocked_reasons,
  fs_error_kinds,
  item_actions,
  mass_change_kinds,
  name_issue_codes,
  name_issue_codes_without_text,
  pause_reasons,
  plain_event_types,
  plain_item_error_sources,
  read_only_reasons,
  server_error_codes,
  service_error_kinds,
  stop_reasons,
  sync_directions,
  web_link_kinds,
} from "../bridge/codes";
import it_texts from "../../../ui_text/it.json";
import { catalogue_lookup } from "./translate";

const sources = import.meta.glob(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const sections = new Set(Object.keys(it_texts));

const stop_reasons_without_title: readonly string[] = ["share_revoked", "plesk_backup_disabled"];

function literal_keys(): Map<string, string> {
  const found = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    for (const match of text.matchAll(/["'`]([a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+)["'`]/g)) {
      if (sections.has(match[1].split(".")[0])) found.set(match[1], file);
    }
  }
  return found;
}

function formed_keys(): string[] {
  const keys: string[] = [];
  const add = (prefix: string, names: readonly string[]) => names.forEach((name) => keys.push(prefix + name));
  add("state.", ["idle", "syncing", "offline", "keychain_unavailable"]);
  add("state.paused.", pause_reasons);
  add("state.stopped.", stop_reasons);
  add("server_error.", server_error_codes);
  add("service_error.", service_error_kinds);
  add("fs_error.", fs_error_kinds);
  add("name_issue.", name_issue_codes.filter((code) => !name_issue_codes_without_text.includes(code)));
  add("item_error.blocked.", blocked_reasons);
  add("item_error.", plain_item_error_sources);
  add("read_only_reason.", read_only_reasons);
  for (const direction of sync_directions) add(`event.item_synced.${direction}.`, item_actions);
  for (const kind of mass_change_kinds) add(`event.mass_change_pending.${kind}.`, sync_directions);
  add("event.", plain_event_types);
  add("event.module_disabled.", ["shared", "trash"]);
  add("event.workspace_archived.", ["revoked", "deselected"]);
  add("web_links.", web_link_kinds);
  add("nav.", sidebar_sections.map((section) => section.id));
  add("account.", ["user", "org", "group", "email", "server"]);
  add("legal_links.", legal_page_kinds);
  add("role.", ["admin", "editor", "contributor", "member"]);
  // The blocked page's titles: every reason it can be given but the two a whole account never
  // stops for (they stop one space, which the status page shows).
  add("blocked.", stop_reasons.filter((reason) => !stop_reasons_without_title.includes(reason)));
  add("blocked.", ["sync_unavailable"]);
  add("status.subtitle.", Object.keys(status_icons));
  for (const kind of attention_kind_order) {
    add(`attention.${kind}.`, kind === "other" ? ["title", "title_one"] : ["title", "title_one", "hint"]);
  }
  return keys;
}

describe("the catalogue keys of the page", () => {
  it("finds the page's literal keys", () => {
    // The scan itself works: keys of the texts and of the frame are among what it finds.
    const keys = literal_keys();
    expect(keys.has("state.stopped.server_error_code")).toBe(true);
    expect(keys.has("settings.logout_title")).toBe(true);
    expect(keys.size).toBeGreaterThan(40);
  });

  it("gives every literal key a text in Italian and English", () => {
    const missing = [...literal_keys()]
      .filter(([key]) => catalogue_lookup("it", key) === undefined || catalogue_lookup("en", key) === undefined)
      .map(([key, file]) => `${key} (${file})`);
    expect(missing).toEqual([]);
  });

  it("gives every key the tables form a text in Italian and English", () => {
    const missing = formed_keys().filter((key) => catalogue_lookup("it", key) === undefined || catalogue_lookup("en", key) === undefined);
    expect(missing).toEqual([]);
  });

  it("lists as without a text only codes that have none", () => {
    for (const code of name_issue_codes_without_text) expect(catalogue_lookup("it", `name_issue.${code}`)).toBeUndefined();
  });

  it("knows the archive's 55 error codes and the 24 other kinds of a service error", () => {
    expect(new Set(server_error_codes).size).toBe(55);
    expect(new Set(service_error_kinds).size).toBe(24);
  });
});
