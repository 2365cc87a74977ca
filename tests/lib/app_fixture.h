#pragma once

// A running core for tests: a real store in a fresh temporary directory, a clock the test
// moves, a network that is never reached (unless the test brings a transport) and the fake
// platform layer.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "failure_text.h"
#include "fake_shell.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/vault.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

// A clock standing still until the test moves it; it can be made to throw, which is how a
// test makes a store operation fail abnormally while the store is held.
struct ManualClock {
  TimePoint now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
  bool throw_on_read = false;

  [[nodiscard]] Clock clock() {
    return [this] {
      if (throw_on_read) throw std::runtime_error("clock exploded");
      return now;
    };
  }
};

class NoNetwork final : public HttpTransport {
 public:
  Result<HttpResponse> send(const HttpRequest&) override {
    return fail_text("no network in tests");
  }
};

inline constexpr std::string_view kServiceUrl = "https://service.test";

class TestApp {
 public:
  explicit TestApp(std::unique_ptr<HttpTransport> transport = std::make_unique<NoNetwork>(),
                   std::string service_url = std::string(kServiceUrl),
                   std::unique_ptr<SecretStore> secrets = nullptr,
                   std::chrono::milliseconds backup_delay = AutoBackup::kDelay) {
    Result<Store> store = Store::open(dir.path() / "data", clock.clock());
    if (!store) throw std::runtime_error(describe(store.error()));
    state = std::make_unique<AppState>(std::move(transport), std::move(store).value(),
                                       std::move(service_url), std::move(secrets), backup_delay);
    app = std::make_unique<App>(App{shell, *state});
    shell.attach(*app);
  }

  [[nodiscard]] Result<std::string> call(std::string_view action,
                                         std::optional<std::string_view> payload = std::nullopt) {
    return vault(*app, action, payload);
  }

  // Runs `work` with the store held, failing the test when the store is unavailable.
  template <typename Work>
  auto with_store(Work work) {
    auto lock = locked(*state);
    if (!lock) throw std::runtime_error(describe(lock.error()));
    return work(**lock);
  }

  // Saves a prompt for `owner` straight into the store and returns its id.
  std::string add_prompt(std::string_view owner, std::string title) {
    return with_store([&](Store& store) {
      Prompt prompt;
      prompt.title = std::move(title);
      prompt.body = "body of " + prompt.title;
      Result<Prompt> saved = store.save(owner, std::move(prompt));
      if (!saved) throw std::runtime_error(describe(saved.error()));
      return saved->id;
    });
  }

  void apply(std::string_view owner, const std::string& id, EntryAction action) {
    with_store([&](Store& store) {
      if (auto done = store.action(owner, id, action); !done)
        throw std::runtime_error(describe(done.error()));
    });
  }

  [[nodiscard]] nlohmann::json snapshot_json() {
    Result<std::string> text = call("snapshot");
    if (!text) throw std::runtime_error(describe(text.error()));
    return nlohmann::json::parse(*text);
  }

  // Changes the tray setting through the settings action, as the page does.
  void store_tray(bool tray) {
    Settings settings;
    settings.tray = tray;
    if (auto done = call("settings", settings_text(settings)); !done)
      throw std::runtime_error(describe(done.error()));
  }

  TempDir dir;
  ManualClock clock;
  FakeShell shell;
  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;
};

class AppFixture : public ::testing::Test, public TestApp {};

// A prompt payload as the page sends it for a new prompt.
[[nodiscard]] inline std::string new_prompt_payload(std::string_view title) {
  nlohmann::json prompt = {{"id", ""},
                           {"title", title},
                           {"body", "正文 body"},
                           {"tags", {"a", "b"}},
                           {"created_at", ""},
                           {"updated_at", ""},
                           {"last_used_at", nullptr},
                           {"deleted_at", nullptr},
                           {"purged_at", nullptr},
                           {"conflict_of", nullptr},
                           {"revision", 0}};
  return prompt.dump();
}

[[nodiscard]] inline std::string settings_payload(bool tray, std::string_view theme = "system") {
  nlohmann::json settings = {{"tray", tray},    {"update_mode", "download"},
                             {"backup", false}, {"backup_dir", ""},
                             {"theme", theme},  {"locale", "en"}};
  return settings.dump();
}

}  // namespace lanjian::testing
