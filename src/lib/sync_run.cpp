#include "lib/sync_run.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/endpoints.h"
#include "account/session.h"
#include "account/sign_in.h"
#include "account/sync_protocol.h"
#include "base/json_value.h"
#include "lib/app_state.h"
#include "lib/status.h"
#include "lib/windows.h"
#include "protocol/sync_wire.h"
#include "store/meta_keys.h"

namespace lanjian {
namespace {

struct Account {
  std::string owner;
  std::optional<std::string> session;  // the meta value
};

Result<Account> read_account(AppState& state) {
  TRY_ASSIGN(StoreLock store, locked(state));
  Account account;
  TRY_ASSIGN(account.owner, store->owner());
  TRY_ASSIGN(account.session, store->meta(kSessionKey));
  return account;
}

// What a run did: how many pulled prompts were left out for their size, and whether it
// wrote anything to the store.
struct Exchanged {
  std::int64_t skipped = 0;
  bool wrote = false;
};

// Push batches, then the pull. The store is taken for each database step and released
// before every request.
Result<Exchanged> exchange(AppState& state, const std::string& owner, const std::string& session) {
  simdjson::dom::parser parser;
  Exchanged exchanged;
  for (int batch = 0; batch < kPushBatchLimit; ++batch) {
    std::vector<Entry> changes;
    {
      TRY_ASSIGN(StoreLock store, locked(state));
      TRY_ASSIGN(changes, next_push_batch(*store, owner));
    }
    if (changes.empty()) break;
    TRY_ASSIGN(const std::string service_url, state.service_url.current());
    TRY_ASSIGN(
        const HttpResponse response,
        state.client->send(push_request(service_url, session, protocol::push_body(changes))));
    TRY_ASSIGN(const simdjson::dom::element answer, parse_json(parser, response.body));
    {
      TRY_ASSIGN(StoreLock store, locked(state));
      exchanged.wrote = true;
      TRY(apply_push_answer(*store, owner, answer));
    }
    TRY(push_outcome(response.status, answer));
  }

  std::string held;
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY_ASSIGN(held, held_pull_tag(*store, owner));
  }
  TRY_ASSIGN(const std::string service_url, state.service_url.current());
  TRY_ASSIGN(const HttpResponse response,
             state.client->send(pull_request(service_url, session, held)));
  TRY_ASSIGN(const PullAnswer pulled, read_pull_answer(parser, response));
  // The library is as the last pull merged whole left it: nothing to apply or write.
  if (pulled.unchanged) return exchanged;
  TRY_ASSIGN(StoreLock store, locked(state));
  exchanged.wrote = true;
  TRY_ASSIGN(exchanged.skipped, merge_pull(*store, owner, pulled.prompts));
  TRY(keep_pull_tag(*store, owner, held, pulled.tag, exchanged.skipped));
  return exchanged;
}

// Notes the good run's time: in memory always, in the store only with a run that wrote
// there anyway, so that a run that found nothing new leaves the file untouched.
Result<void> note_synced(AppState& state, const std::string& owner, bool wrote) {
  TRY_ASSIGN(StoreLock store, locked(state));
  const std::string at = store->now();
  if (wrote) TRY(store->set_meta(std::string(kLastSyncedKey) + owner, at));
  TRY_ASSIGN(auto last, state.last_sync.acquire(ErrorCode::status_unavailable));
  *last = LastSync{owner, at};
  return {};
}

}  // namespace

Result<void> sync(App& app, std::string_view sender) {
  AppState& state = app.state;
  const std::lock_guard run(state.sync_lock);

  TRY_ASSIGN(const Account account, read_account(state));
  if (account.owner == kGuest) {
    return set_status(state, kStatusLocal);
  }
  // Asked outside the store: the secret store may take a while to answer.
  TRY_ASSIGN(const std::optional<std::string> session,
             session_token(state.secrets.get(), account.owner, account.session));
  if (!session) return fail(ErrorCode::no_session);

  TRY(set_status(state, kStatusSyncing));
  notify(app, sender);
  const Result<Exchanged> done = exchange(state, account.owner, *session);
  if (!done) {
    TRY(set_status(state, done.error()));
    notify(app, sender);
    return done.failure();
  }
  TRY(note_synced(state, account.owner, done->wrote));
  TRY(set_status(state, done->skipped == 0 ? SyncStatus(std::string("synced"))
                                           : SyncStatus(skipped_prompts_status(done->skipped))));
  notify(app, sender);
  return {};
}

}  // namespace lanjian
