#include <mutex>
#include <optional>
#include <string>

#include "account/endpoints.h"
#include "account/session.h"
#include "account/sign_in.h"
#include "account/sign_out.h"
#include "base/json_value.h"
#include "lib/actions.h"
#include "lib/service_url.h"
#include "lib/snapshot.h"
#include "lib/status.h"
#include "lib/sync_run.h"
#include "lib/windows.h"

namespace lanjian {
namespace {

Result<std::string> run_sync(const Call& call) {
  TRY(sync(call.app, call.caller.window));
  return snapshot(call.app.state, call.caller);
}

// A build made for no service says so, and where to name one, rather than opening the
// browser on a name that never resolves.
Result<std::string> login(const Call& call) {
  AppState& state = call.app.state;
  TRY_ASSIGN(const std::string service_url, state.service_url.current());
  if (!names_a_service(service_url)) {
    const auto file = service_url_file();
    return fail(ErrorCode::no_service, file ? file->string() : std::string("service_url"));
  }
  const std::string sign_in_state = new_sign_in_state();
  // The page first: a sign-in that cannot start leaves none waiting.
  TRY_ASSIGN(const std::string page, sign_in_page_url(service_url, sign_in_state));
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY(begin_sign_in(*store, sign_in_state));
  }
  TRY(call.app.shell.open(page));
  return std::string(kOk);
}

// Only the JSON value true asks for the account's rows to go.
AccountRows rows_to_forget(std::string_view payload) {
  simdjson::dom::parser parser;
  const Result<simdjson::dom::element> parsed = parse_json(parser, payload);
  bool clear = false;
  if (!parsed || parsed->type() != simdjson::dom::element_type::OBJECT) return AccountRows::keep;
  const bool asked = !(*parsed)["clear"].get_bool().get(clear) && clear;
  return asked ? AccountRows::clear : AccountRows::keep;
}

Result<std::string> logout(const Call& call) {
  AppState& state = call.app.state;
  const std::lock_guard run(state.sync_lock);
  std::string owner;
  std::optional<std::string> stored;
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY_ASSIGN(owner, store->owner());
    TRY_ASSIGN(stored, store->meta(kSessionKey));
  }
  // Ending the session at the service is a courtesy: whatever becomes of it (no secret
  // store, no answer, a refusal), the sign-out completes on this device.
  const auto service_url = state.service_url.current();
  if (const auto token = session_token(state.secrets.get(), owner, stored);
      service_url && token && *token) {
    static_cast<void>(state.client->send(sign_out_request(*service_url, **token)));
  }
  // Likewise the secret store's copy: once the marker is gone nothing reads it again, and
  // the next sign-in of the account replaces it.
  static_cast<void>(forget_session(state.secrets.get(), owner, stored));
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY(forget_account(*store, rows_to_forget(call.payload)));
  }
  TRY(set_status(state, kStatusLocal));
  notify(call.app, call.caller.window);
  return snapshot(state, call.caller);
}

Result<std::string> merge_guest_entries(StoreCall& call) {
  TRY(merge_guest(call.store(), call.owner));
  return entries_changed(call);
}

}  // namespace

std::span<const ActionRow> account_actions() {
  static constexpr ActionRow rows[] = {
      {"sync", CallHandler{run_sync}, Lane::sync},
      {"login", CallHandler{login}},
      {"logout", CallHandler{logout}, Lane::sync},
      {"merge-guest", StoreHandler{merge_guest_entries}},
  };
  return rows;
}

}  // namespace lanjian
