#include "lib/sign_in_completion.h"

#include <mutex>
#include <optional>
#include <string>

#include "account/endpoints.h"
#include "account/session.h"
#include "account/sign_in.h"
#include "lib/app_state.h"
#include "lib/status.h"
#include "lib/windows.h"

namespace lanjian {
namespace {

// The session an earlier sign-in left, so that switching accounts does not leave its token
// behind in the secret store.
struct Previous {
  std::string owner;
  std::optional<std::string> session;
};

Result<void> finish_sign_in(App& app, std::string_view url, std::unique_lock<std::mutex>& run) {
  AppState& state = app.state;
  TRY_ASSIGN(const FormPairs query, read_sign_in_link(url));
  run.lock();
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY(check_pending_sign_in(*store, query));
  }
  TRY_ASSIGN(const std::string token, sign_in_token(query));
  TRY_ASSIGN(const std::string service_url, state.service_url.current());
  TRY_ASSIGN(const HttpResponse answer, state.client->send(exchange_request(service_url, token)));
  TRY_ASSIGN(const SignedIn account, read_exchange_answer(answer));

  const std::string session = keep_session(state.secrets.get(), account.id, account.token);
  Previous previous;
  {
    TRY_ASSIGN(StoreLock store, locked(state));
    TRY_ASSIGN(previous.owner, store->owner());
    TRY_ASSIGN(previous.session, store->meta(kSessionKey));
    TRY(record_sign_in(*store, session, account));
  }
  if (previous.owner != account.id) {
    // The old account's token is of no further use; one left behind does no harm beyond
    // lingering, so a secret store that will not forget it does not fail the sign-in.
    static_cast<void>(forget_session(state.secrets.get(), previous.owner, previous.session));
  }
  return {};
}

}  // namespace

void complete_login(App& app, std::string_view url) {
  std::unique_lock<std::mutex> run(app.state.sync_lock, std::defer_lock);
  const Result<void> done = finish_sign_in(app, url, run);
  // A failure lets other runs go on before it is reported; success is reported first.
  if (!done && run.owns_lock()) run.unlock();
  // Nobody waits for this task's result: a status mutex broken by another task leaves the
  // window and the event as its only report.
  static_cast<void>(
      set_status(app.state, done ? SyncStatus(kStatusAwaitingSync) : SyncStatus(done.error())));
  show_main(app);
  notify(app, {});
}

void receive_login(App& app, Tasks& tasks, std::string_view url) {
  const auto started =
      tasks.spawn(Lane::sync, [&app, url = std::string(url)] { complete_login(app, url); });
  // Reported where a completion reports its own failures.
  if (!started) {
    static_cast<void>(set_status(app.state, started.error()));
    notify(app, {});
  }
}

}  // namespace lanjian
