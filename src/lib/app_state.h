#pragma once

// The process-wide state every command and task shares, and the guarded mutexes that
// carry a broken mark: a task that fails abnormally (throws) while holding one leaves the
// mark set for the life of the process, and every later acquisition is refused.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "account/http_client.h"
#include "account/secret_store.h"
#include "base/error_words.h"
#include "base/language.h"
#include "base/mutex.h"
#include "base/result.h"
#include "lib/auto_backup.h"
#include "lib/sent_entries.h"
#include "lib/service_url.h"
#include "lib/status.h"
#include "store/store.h"

namespace lanjian {

template <typename T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Lock {
   public:
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      owner.holder_ = std::this_thread::get_id();
    }
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_ || !lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
      owner_->holder_ = std::thread::id();
    }
    // A Lock holds the mutex from its making to its end, across moves and through a Result,
    // which the analysis cannot follow: it sees the mutex taken only inside `acquire`.
    T& operator*() const NO_THREAD_SAFETY_ANALYSIS { return owner_->value_; }
    T* operator->() const NO_THREAD_SAFETY_ANALYSIS { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<Mutex> lock_;
    int exceptions_;
  };

  // The guard, or `broken_message` (the mutex released at once) when the mark is set.
  [[nodiscard]] Result<Lock> acquire(ErrorCode broken) {
    Lock lock(*this);
    if (broken_) return fail(broken);
    return lock;
  }

  // Read without the mutex, so that the main thread can ask without waiting.
  [[nodiscard]] bool broken() const { return broken_; }
  // Whether the calling thread holds the mutex (for checks of the lock order).
  [[nodiscard]] bool held_here() const { return holder_ == std::this_thread::get_id(); }

 private:
  Mutex mutex_;
  T value_ GUARDED_BY(mutex_);
  std::atomic<bool> broken_ = false;
  std::atomic<std::thread::id> holder_;
};

// The sync status: one of the words of lib/status.h, or the failure of the last run or the
// count of prompts it left out (their words are chosen when a snapshot shows them, in the
// interface's language).
using SyncStatus = std::variant<std::string, Failure>;

// The signed-in owner's backups folder as the last snapshot found it: where the desktop's
// chooser of a restore file opens. The main thread reads it, and never waits for the store.
class KeptFolder {
 public:
  void keep(std::filesystem::path folder) {
    const MutexLock lock(mutex_);
    folder_ = std::move(folder);
  }
  [[nodiscard]] std::filesystem::path get() {
    const MutexLock lock(mutex_);
    return folder_;
  }

 private:
  Mutex mutex_;
  std::filesystem::path folder_ GUARDED_BY(mutex_);
};

// When the owner's library was last confirmed in step with the service.
struct LastSync {
  std::string owner;
  std::string at;
};

struct AppState {
  AppState(std::unique_ptr<HttpTransport> http, Store opened, ServiceUrl service,
           std::unique_ptr<SecretStore> secret_store = nullptr,
           std::chrono::milliseconds backup_delay = AutoBackup::kDelay)
      : client(std::move(http)),
        store(std::move(opened)),
        status(SyncStatus(std::string(kStatusLocal))),
        service_url(std::move(service)),
        secrets(std::move(secret_store)),
        auto_backup(*this, backup_delay) {}

  std::unique_ptr<HttpTransport> client;
  Guarded<Store> store;
  // The `tray` setting as last stored, for the close rule: the main thread reads it here and
  // never waits for the store (a worker holding the store may be waiting for the main thread).
  std::atomic<bool> tray = Settings{}.tray;
  // The interface's language as last read or stored, for the words of a failure: an answer
  // must not wait for the store to learn it.
  std::atomic<Language> language = language_of_locale(Settings{}.locale);
  // The ticket of the last snapshot built. Taken while the store is held, so a larger ticket
  // always shows a later state of the library: the page drops an answer older than the one
  // it shows.
  std::atomic<std::uint64_t> snapshot_ticket = 0;
  // What each window was last sent of the entries; used only with the store held.
  SentEntries sent_entries;
  // Whether anything on the desktop shows a tray icon; the backend keeps it current. Without
  // a host the tray setting has no effect: closing the main window quits.
  std::atomic<bool> tray_hosted = true;
  // Whether the quick window's key is bound on this desktop; the backend says so once it
  // knows (a key another program holds, a portal that refused, a Wayland desktop without
  // one), and the settings then show the command to bind by hand.
  std::atomic<bool> shortcut_bound = true;
  // Whether this installation can replace itself with an update: the platform's reading (the
  // desktop backend sets it from where the program is installed). A front end that brings
  // its own updater, as a session's client does, keeps the default.
  std::atomic<bool> update_supported = true;
  // Whether a pick can be pasted into the window the user came from (the desktop backend
  // sets it from the display: a way to press keys in other programs' windows, or none). A
  // session's client, which brings no windows of its own, keeps the default.
  std::atomic<bool> paste_supported = true;
  // Held for a whole sync run, sign-in completion or sign-out; guards no data.
  std::mutex sync_lock;
  Guarded<SyncStatus> status;
  // The last good sync run of this process: its owner and time. A run that found nothing to
  // send and nothing new writes nothing to the store (the library stays as it was), so the
  // time it confirmed lives here; the store keeps the time of the last run that wrote.
  Guarded<LastSync> last_sync{LastSync{}};
  KeptFolder backups_folder;
  // Where the account service is (`current()`: its base URL, without a trailing slash).
  const ServiceUrl service_url;
  // Where the session token is kept; without one (or when it does not answer) the token
  // stays in the meta table.
  const std::unique_ptr<SecretStore> secrets;
  // After the store: it writes what still waits when the state goes, and needs the store.
  AutoBackup auto_backup;
};

using StoreLock = Guarded<Store>::Lock;

// The one way command and task code acquires the store.
[[nodiscard]] inline Result<StoreLock> locked(AppState& state) {
  return state.store.acquire(ErrorCode::store_unavailable);
}

// Sets the sync status; fails when a task broke the status mutex.
[[nodiscard]] inline Result<void> set_status(AppState& state, SyncStatus status) {
  TRY_ASSIGN(auto guard, state.status.acquire(ErrorCode::status_unavailable));
  *guard = std::move(status);
  return {};
}

// Keeps what the core holds of the settings outside the store: the tray's for the close
// rule, the language for the words of failures and the service's answers.
inline void keep_settings(AppState& state, const Settings& settings) {
  state.tray = settings.tray;
  state.language = language_of_locale(settings.locale);
  state.client->set_language(state.language);
}

// The words of `failure` for the person reading the interface; what they leave out goes to
// the log.
[[nodiscard]] inline std::string failure_words(const AppState& state, const Failure& failure) {
  log_failure("lanjian", failure);
  return words(failure, state.language);
}

}  // namespace lanjian
