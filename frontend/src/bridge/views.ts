// The JSON shapes the page receives from the native side, as answers of its commands and as
// event payloads. Member names are the wire's. Members are optional and nullable throughout: the
// page reads whatever arrives and falls back to a text of its own for what is missing or of the
// wrong type, so no shape here is a promise that the native side kept.

import type { web_link_kinds } from "./codes";

export type Nullable<T> = T | null | undefined;

export interface AppLinks {
  website?: Nullable<string>;
  guide?: Nullable<string>;
  troubleshooting?: Nullable<string>;
  support?: Nullable<string>;
  privacy?: Nullable<string>;
  provider?: Nullable<string>;
  company?: Nullable<string>;
}

export interface AppInfoView {
  version?: string;
  channel?: string;
  language?: Nullable<string>;
  theme?: Nullable<string>;
  server_url?: Nullable<string>;
  email?: Nullable<string>;
  local_root?: Nullable<string>;
  last_server_url?: Nullable<string>;
  autostart?: boolean;
  update_version?: Nullable<string>;
  device_name?: string;
  notifications?: Nullable<boolean>;
  notify_shares?: Nullable<boolean>;
  notify_revoked?: Nullable<boolean>;
  notify_conflicts?: Nullable<boolean>;
  notify_errors?: Nullable<boolean>;
  notify_snooze_until_ms?: Nullable<number>;
  proxy_mode?: Nullable<string>;
  proxy_url?: Nullable<string>;
  proxy_host?: Nullable<string>;
  proxy_user?: Nullable<string>;
  proxy_port?: Nullable<number>;
  proxy_has_password?: boolean;
  bandwidth_up_kbps?: Nullable<number>;
  bandwidth_down_kbps?: Nullable<number>;
  welcome_shown?: Nullable<boolean>;
  wiped?: boolean;
  share_review_dismissed_ms?: Nullable<number>;
  links?: Nullable<AppLinks>;
}

// Tagged "state"; a stop reason is a text, or an object with one member named after it.
export interface SyncState {
  state?: string;
  reason?: unknown;
}

export interface GroupView {
  name?: Nullable<string>;
  role?: Nullable<string>;
  role_label?: Nullable<string>;
}

export interface QuotaView {
  used?: Nullable<number>;
  total?: Nullable<number>;
  scope?: Nullable<string>;
  unlimited?: Nullable<boolean>;
  configured?: Nullable<boolean>;
  files?: Nullable<number>;
  versions?: Nullable<number>;
  trash?: Nullable<number>;
}

export interface AccountView {
  email?: Nullable<string>;
  display_name?: Nullable<string>;
  organization?: Nullable<string>;
  groups?: Nullable<GroupView[]>;
  quota?: Nullable<QuotaView>;
}

export type WebLinkKind = (typeof web_link_kinds)[number];

export interface WebLinkView {
  kind?: string;
  url?: string;
}

export interface CapabilitiesView {
  kind?: string;
  display_name?: Nullable<string>;
  email?: Nullable<string>;
  organization?: Nullable<string>;
  shared?: boolean;
  workspaces?: boolean;
  quota_used?: Nullable<number>;
  quota_total?: Nullable<number>;
  purchase_url?: Nullable<string>;
  show_purchase?: boolean;
  delete_confirm_optional?: boolean;
  trash?: Nullable<boolean>;
  web_links?: Nullable<WebLinkView[]>;
  old_links?: Nullable<number>;
  restore_point?: boolean;
  root_web_url?: Nullable<string>;
  module_counts?: Nullable<Record<string, number>>;
}

export interface PerimeterView {
  perimeter?: string;
  workspace_id?: Nullable<string>;
  share_id?: Nullable<string>;
  name?: Nullable<string>;
  folder?: Nullable<string>;
  role?: Nullable<string>;
  role_label?: Nullable<string>;
  state?: Nullable<SyncState>;
  pending_mass_changes?: number;
}

export interface PleskBackupView {
  available?: boolean;
  selected?: boolean;
  ask_continue?: boolean;
  size?: number;
  files?: number;
  folder?: Nullable<string>;
  aside_folder?: Nullable<string>;
  no_space?: Nullable<{ required?: number; available?: number }>;
}

export interface UploadGuardView {
  modified?: number;
  suspicious?: number;
  ransomware?: number;
  encrypted?: number;
  reported?: boolean;
  restore_point_url?: Nullable<string>;
  restore_point_known?: boolean;
  paths?: string[];
}

export interface WorkspaceView {
  id?: string;
  name?: string;
  role?: Nullable<string>;
  role_label?: Nullable<string>;
  selected?: boolean;
  folder?: Nullable<string>;
  can_delete?: boolean;
  can_move?: boolean;
  can_restore?: boolean;
}

// A workspace no longer synchronised, whose folder was set aside.
export interface ArchivedWorkspaceView {
  id?: string;
  name?: string;
  path?: string;
  reason?: string;
  at_ms?: number;
}

export interface WorkspacesBlock {
  available?: boolean;
  disabled?: boolean;
  folder_name?: Nullable<string>;
  archive_name?: string;
  spaces?: Nullable<WorkspaceView[]>;
  archived?: Nullable<ArchivedWorkspaceView[]>;
}

export interface ShareView {
  id?: string;
  name?: string;
  owner?: string;
  shared_at?: Nullable<string>;
  edit?: boolean;
  selected?: boolean;
  folder?: Nullable<string>;
  size?: Nullable<number>;
  files?: Nullable<number>;
}

export interface SharesBlock {
  available?: boolean;
  folder_name?: Nullable<string>;
  aside_folder?: Nullable<string>;
  shares?: Nullable<ShareView[]>;
}

export interface StatusView {
  state?: Nullable<SyncState>;
  paused?: boolean;
  quota_used?: Nullable<number>;
  quota_total?: Nullable<number>;
  pending_mass_changes?: number;
  next_retry_at_ms?: Nullable<number>;
  local_watch_limited?: boolean;
  account?: Nullable<AccountView>;
  perimeters?: Nullable<PerimeterView[]>;
  workspaces?: Nullable<WorkspacesBlock>;
  shares?: Nullable<SharesBlock>;
  plesk_backup?: Nullable<PleskBackupView>;
  account_kind?: string;
  upload_guard?: Nullable<UploadGuardView>;
  capabilities?: Nullable<CapabilitiesView>;
  pending_deletes?: number;
  account_settings_url?: Nullable<string>;
  logo?: Nullable<string>;
  logo_dark?: Nullable<string>;
  wipe_requested?: boolean;
  first_choice?: boolean;
}

export interface StatusReply {
  configured?: boolean;
  starting?: boolean;
  status?: Nullable<StatusView>;
  error?: Nullable<ServiceErrorView>;
}

// Tagged "kind"; "server" carries the server's code and what it said.
export interface ServiceErrorView {
  kind: string;
  code?: Nullable<string>;
  retry_after_s?: Nullable<number>;
  url?: Nullable<string>;
  message?: Nullable<string>;
  raw_code?: Nullable<string>;
  http_status?: Nullable<number>;
  min_version?: Nullable<string>;
  new_url?: Nullable<string>;
}

export interface KeychainStatusView {
  state?: string;
  saved?: boolean;
}

export interface UpdateStatus {
  enabled?: boolean;
  checking?: boolean;
  last_check?: Nullable<number>;
  result?: string;
  version?: Nullable<string>;
  notes?: Nullable<Record<string, string>>;
  channel?: string;
  manual?: boolean;
}

// One engine event or service notice, tagged "type", with the members of its kind.
export interface EngineEventView {
  type?: string;
  perimeter?: Nullable<string>;
  space?: Nullable<string>;
  [member: string]: unknown;
}

export interface ActivityEntry {
  at?: number;
  event?: Nullable<EngineEventView>;
  count?: number;
}

export interface ServerCheckView {
  tenant_name?: Nullable<string>;
  auth_methods?: string[];
  password_reset_url?: Nullable<string>;
  min_client_version?: string;
  client_supported?: boolean;
  browser_login?: boolean;
}

export interface LoginResultView {
  result?: string;
  account?: Nullable<AccountView>;
  challenge_id?: string;
  methods?: string[];
}

export interface MassChangeView {
  id?: string;
  kind?: string;
  direction?: string;
  paths?: string[];
  perimeter?: string;
  space?: Nullable<string>;
  shared_folders?: string[];
  whole_folder?: boolean;
}

export interface ProtectionView {
  delete_threshold?: number;
  confirm_deletes?: boolean;
  exclusions?: string[];
  default_exclusions?: string[];
  threshold_min?: number;
  threshold_max?: number;
}

export interface TreeNodeView {
  id?: string;
  parent?: Nullable<string>;
  name?: string;
  size?: number;
  files?: number;
  local_size?: number;
  online_only?: boolean;
}

export interface SelectionSpaceView {
  id?: string;
  name?: string;
  selected?: boolean;
  size?: Nullable<number>;
  files?: Nullable<number>;
  freeing?: boolean;
}

export interface SelectionView {
  first_choice?: boolean;
  ready?: boolean;
  folders?: TreeNodeView[];
  root_files_size?: number;
  root_files?: number;
  total_size?: number;
  total_files?: number;
  total_local?: number;
  workspaces_available?: boolean;
  spaces?: SelectionSpaceView[];
  free_disk?: Nullable<number>;
}

export interface TrashItemView {
  id?: string;
  kind?: string;
  name?: string;
  original_path?: string;
  original_parent_id?: Nullable<string>;
  size?: number;
  item_count?: Nullable<number>;
  deleted_at?: string;
  deleted_from?: string;
  sha256?: Nullable<string>;
}

export interface TrashPageView {
  items?: TrashItemView[];
  next_cursor?: Nullable<string>;
  has_more?: boolean;
}

export interface TrashRestoreResult {
  id?: string;
  status?: string;
  error?: Nullable<string>;
  renamed?: boolean;
  relocated?: boolean;
  restored_items?: number;
  entry?: unknown;
}

export type LegalPages = Partial<Record<"terms" | "privacy" | "cookie" | "rules", string>>;

// The fleet commands the page sends itself through `send`.
export type PageCommand =
  | { command: "sync_now" }
  | { command: "pause" }
  | { command: "resume" }
  | { command: "retry_uploads" }
  | { command: "retry_failed_items" }
  | { command: "resolve_mass_change"; id: string; accept: boolean }
  | { command: "resolve_upload_guard"; resume: boolean };
