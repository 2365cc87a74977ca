#pragma once

// What went wrong, as a code with its parameters, never as words: the words are chosen where
// the failure reaches a person, in that person's language (base/error_words.h), and what the
// person does not need to read (a system's or a library's own text) goes to the log.

#include <cstdint>
#include <string>
#include <vector>

namespace lanjian {

enum class ErrorCode : std::uint16_t {
  // A text only a log or an operator's terminal reads (English); a person of the
  // application is shown the general words and the text is logged.
  text,
  // Components: `system_error` holds errno, SQLite's result code or nothing; `detail` the
  // path concerned or the component's own text (logged).
  file_system,
  database,
  json_unreadable,
  network_failed,
  network_timeout,
  network_unreachable,
  network_library_missing,  // `detail`: the library's file, `against`: the loader's text
  shell_failed,
  thread_refused,
  archive_unreadable,
  // The records' readers: `detail` names the field.
  field_missing,
  field_type,
  not_an_object,
  // The store and the library's actions.
  store_unavailable,
  status_unavailable,
  unknown_action,
  missing_id,
  invalid_settings,
  missing_pinned,
  invalid_values,
  missing_order,
  entry_limits,
  tombstone_save,
  no_entry,
  purged,
  not_in_trash,
  missing_version_time,
  no_version,
  newer_schema,
  invalid_backup_entry,
  not_restore_file,
  too_many_backup_entries,
  pending_before_update,
  linked_backup_folder,
  no_home,
  service_url_unreadable,
  no_service,          // `detail`: the file that names the service
  auto_backup_failed,  // around its cause
  // Sign-in, sync and sign-out.
  owner_switched,
  session_expired,
  incompatible_protocol,
  sync_paused,  // `detail`: the service's own words, which came in the reader's language
  sync_paused_unavailable,
  sync_unfinished,  // `detail`: the HTTP status
  pending_left,
  no_session,
  sign_in_first,
  bad_acknowledgement,
  bad_operation,
  bad_sign_in_link,
  nothing_pending,
  state_mismatch,
  sign_in_expired,
  no_token,
  exchange_refused,
  no_session_made,
  no_account,
  bad_account_id,
  // The updater.
  no_cache_home,
  update_unreadable_key,
  update_unreadable_signature,
  update_legacy_signature,
  update_other_key,  // `detail` signed with, `against` expected
  update_forged_comment,
  update_no_version,
  update_several_versions,
  update_version_mismatch,  // `detail` signed, `against` offered
  update_file_mismatch,
  update_unsupported,
  unknown_update,
  not_downloaded,
  download_failed,       // around its cause
  download_interrupted,  // around its cause
  download_incomplete,
  server_answered,  // `detail`: the HTTP status
  server_refused,   // `detail`: the HTTP status, `against`: the service's own words
  range_refused,
  range_mismatch,
  unsafe_archive_entry,
  archive_unreadable_around,  // around its cause
  archive_unpack_failed,      // around its cause
  archive_missing_folder,
  update_check_failed,  // around its cause
  offer_missing_field,
  offer_not_object,
  offer_bad_version,
  offer_not_newer,  // `detail` offered, `against` current
  offer_bad_url,
  install_failed,  // around its cause
  missing_executable,
  bad_version_name,
  version_in_use,
  missing_integration,
  integration_failed,  // around its cause
  integration_said,    // `detail`: the end of what the integration step wrote
  integration_status,  // `detail`: its exit status
  update_missing_handle,
  unknown_update_action,
  // The shell.
  name_hand_over_failed,  // around its cause
  name_not_held,
  launch_failed,  // around its cause
  page_message_not_object,
  page_message_no_action,
  page_message_bad_held,
  foreign_sender,
  page_loading,
  no_window,
  window_exists,
  // Import from other tools' files: `detail` is the line (of a text file) or the item (of a
  // JSON list) where the reader stopped.
  import_unknown_format,  // `detail`: the file's name
  import_nothing,
  import_too_many,  // `detail`: the limit
  import_unclosed_quote,
  import_stray_quote,
  import_field_count,  // `against`: the header's count
  import_no_body_column,
  import_invalid_line,
  import_not_a_list,
  import_item_not_object,
  import_invalid_item,
  import_unreadable_yaml,  // `against`: the YAML reader's own words (logged)
  import_no_matches,
  import_match_without_replace,
  import_unclosed_front_matter,  // `detail`: the file's name
  // Not failures: what an import's preview lists beside its counts.
  import_column_ignored,  // `detail`: the column's name
  import_variable_kept,   // `detail`: the variable's name, `against`: its kind
  // Not a failure: the sync status of a run that left out pulled prompts (`detail`: how
  // many), worded as the failures are, in the reader's language.
  synced_skipping,
  // The account service's storage.
  email_taken,
  storage_busy,
};

// Every code, for whoever walks them all.
[[nodiscard]] const std::vector<ErrorCode>& all_error_codes();

struct Failure {
  ErrorCode code = ErrorCode::text;
  // The parameter the words take (a path, a field, a version), or the text for the log.
  std::string detail;
  // What `detail` was compared against, for the words that name both; or where a reader
  // stood, for the log.
  std::string against;
  // errno, or SQLite's result code for `database`; 0 when none.
  int system_error = 0;
  // The codes of the steps this failure ended, innermost first ("the download failed: …").
  std::vector<ErrorCode> around;

  friend bool operator==(const Failure&, const Failure&) = default;
};

[[nodiscard]] inline Failure fail(ErrorCode code) {
  return Failure{code, {}, {}, 0, {}};
}
[[nodiscard]] inline Failure fail(ErrorCode code, std::string detail) {
  return Failure{code, std::move(detail), {}, 0, {}};
}
[[nodiscard]] inline Failure fail(ErrorCode code, std::string detail, std::string against) {
  return Failure{code, std::move(detail), std::move(against), 0, {}};
}
[[nodiscard]] inline Failure fail_system(ErrorCode code, int system_error, std::string detail) {
  return Failure{code, std::move(detail), {}, system_error, {}};
}
// A failure only a log or an operator reads.
[[nodiscard]] inline Failure fail_text(std::string text) {
  return fail(ErrorCode::text, std::move(text));
}
// `cause` as the failure of the larger step `step`.
[[nodiscard]] inline Failure within(ErrorCode step, Failure cause) {
  cause.around.push_back(step);
  return cause;
}

}  // namespace lanjian
