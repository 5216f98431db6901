// The codes the native side sends, each of which the page turns into a catalogue key by a fixed
// rule (`state.stopped.<reason>`, `event.<type>`, `server_error.<code>` and the others). Listed
// once here so the texts and the check that every formed key has a text read the same lists.

export const pause_reasons = [
  "quota_full",
  "storage_full",
  "maintenance",
  "mass_change_pending",
  "user",
  "space_not_configured",
] as const;

export const stop_reasons = [
  "not_enabled",
  "device_revoked",
  "device_wipe",
  "login_required",
  "client_too_old",
  "archive_moved",
  "local_root_unavailable",
  "two_factor_setup_required",
  "email_not_verified",
  "server_error",
  "sync_unavailable",
  "two_factor_reauth_required",
  "organization_suspended",
  "ip_not_allowed",
  "legal_acceptance_required",
  "workspace_access_revoked",
  "share_revoked",
  "plesk_backup_disabled",
] as const;

export const server_error_codes = [
  "invalid_credentials",
  "invalid_two_factor_code",
  "challenge_expired",
  "token_expired",
  "unauthenticated",
  "invalid_refresh_token",
  "device_revoked",
  "device_wipe",
  "wipe_not_requested",
  "wipe_window_expired",
  "browser_login_required",
  "invalid_code",
  "not_enabled",
  "two_factor_setup_required",
  "email_not_verified",
  "two_factor_reauth_required",
  "organization_suspended",
  "ip_not_allowed",
  "legal_acceptance_required",
  "workspace_role_forbidden",
  "workspace_access_revoked",
  "share_revoked",
  "plesk_backup_disabled",
  "cross_space_move_forbidden",
  "feature_disabled",
  "client_too_old",
  "archive_moved",
  "not_found",
  "parent_not_found",
  "conflict",
  "name_conflict",
  "folder_not_empty",
  "state_conflict",
  "invalid_name",
  "read_only",
  "forbidden",
  "quota_exceeded",
  "storage_full",
  "space_not_configured",
  "folder_too_deep",
  "file_infected",
  "file_blocked_policy",
  "file_not_available",
  "file_temporarily_unavailable",
  "payload_too_large",
  "upload_not_found",
  "offset_mismatch",
  "upload_incomplete",
  "hash_mismatch",
  "cursor_expired",
  "rate_limited",
  "maintenance",
  "invalid_request",
  "internal",
  "unknown",
] as const;

// The kinds of a service error other than "server", which carries a server code instead.
export const service_error_kinds = [
  "invalid_url",
  "insecure_url",
  "tls",
  "network",
  "server_not_responding",
  "client_too_old",
  "archive_moved",
  "server_not_supported",
  "server_too_old",
  "not_velucarta",
  "folder_not_empty",
  "server_forbidden",
  "keychain",
  "local_folder",
  "proxy_auth_required",
  "folder_in_use",
  "folder_unknown_owner",
  "already_running",
  "login_required",
  "keychain_unavailable",
  "browser_login_timeout",
  "browser_login_cancelled",
  "browser_login_failed",
  "internal",
] as const;

export const fs_error_kinds = [
  "not_found",
  "already_exists",
  "not_a_directory",
  "is_a_directory",
  "dir_not_empty",
  "locked",
  "permission_denied",
  "invalid_name",
  "path_too_long",
  "no_space",
  "other",
  "symlink",
] as const;

// "other" is the one name issue the catalogues give no text: the native name rules have no such
// case, so the page only meets it from a native side newer than its catalogues.
export const name_issue_codes = [
  "empty",
  "dot_name",
  "forbidden_char",
  "control_char",
  "reserved_name",
  "trailing_dot_or_space",
  "name_too_long",
  "path_too_long",
  "collision",
  "other",
] as const;
export const name_issue_codes_without_text: readonly string[] = ["other"];

export const blocked_reasons = ["ransomware", "office_macros", "file_type", "unknown"] as const;

// Sources of an item error whose text is `item_error.<source>` as it stands.
export const plain_item_error_sources = ["network", "protocol", "repeated_conflict"] as const;

export const read_only_reasons = ["legal_hold", "retention", "permission", "plesk_backup"] as const;

export const sync_directions = ["upload", "download"] as const;
export const item_actions = ["created", "modified", "moved", "deleted"] as const;
export const mass_change_kinds = ["delete", "modify"] as const;

// Events and notices whose text is `event.<type>` filled from the event's own members.
export const plain_event_types = [
  "scanning",
  "rejected",
  "locked",
  "full_resync",
  "modified_while_removed",
  "renamed_to_excluded",
  "local_copy_set_aside",
  "selective_set_aside",
  "upload_guard_triggered",
  "workspaces_unavailable",
  "workspaces_available",
  "share_revoked",
  "share_folder_removed",
  "plesk_backup_removed",
  "plesk_backup_folder_removed",
  "plesk_backup_choice",
  "plesk_backup_archived",
] as const;

// Events that have no line of their own: progress and resolved attention change what other
// blocks show; a wipe request and the web to-do list have their own places (the blocked page and
// the tray).
export const silent_event_types: readonly string[] = [
  "progress",
  "attention_resolved",
  "device_wipe_requested",
  "web_todo",
];

export const web_link_kinds = [
  "shared_by_me",
  "activity",
  "devices",
  "trash",
  "approvals",
  "deadlines",
  "document_requests",
  "email_pec",
  "restore_point",
] as const;
