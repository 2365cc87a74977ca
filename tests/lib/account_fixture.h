/*
 * Builds a core that talks to a fake account service over loopback with the real HTTP client. It
 * adds helpers that write a signed-in state and read back meta, rows, sync status and pending
 * counts. The fixture hands a MemorySecretStore to the core but keeps a reference to it, so tests
 * can inspect the secrets the core writes. Members are initialised in declaration order, service
 * then secrets then core, so the service's URL exists before the core is built.
 */
#pragma once

// A running core signed in against the fake account service: the real HTTP client on
// loopback, the secret store of tests, and helpers that script the service's answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "account/fake_service.h"
#include "account/memory_secret_store.h"
#include "account/session.h"
#include "account/sign_in.h"
#include "app_fixture.h"
#include "failure_text.h"

namespace lanjian::testing {

// The route constants that start with a method match what tests build from a Seen request as
// method, one space, then path.
inline constexpr const char* kSyncRoute = "/api/prompts/sync";
inline constexpr const char* kPushRoute = "POST /api/prompts/sync";
inline constexpr const char* kPullRoute = "GET /api/prompts/sync";
inline constexpr const char* kExchangeRoute = "POST /api/auth/client-exchange";
inline constexpr const char* kSignOutRoute = "POST /api/auth/logout";
inline constexpr std::string_view kAccount = "acc-1";
inline constexpr std::string_view kToken = "tok-1";

class AccountTest : public ::testing::Test {
 protected:
  // By default, the HTTP client's time limit is five seconds.
  explicit AccountTest(std::chrono::milliseconds limit = std::chrono::seconds(5))
      : AccountTest(std::make_unique<MemorySecretStore>(), limit) {}

  // secrets binds to *owned before owned is moved into core; the declaration order of the members
  // keeps this sequence.
  AccountTest(std::unique_ptr<MemorySecretStore> owned, std::chrono::milliseconds limit)
      : secrets(*owned), core(HttpClient::create(limit), service.url(), std::move(owned)) {
    // The default answers let sync succeed unless a test queues its own reply for a route.
    service.on(kPushRoute, acknowledge_every_change);
    service.on(kPullRoute, empty_pull);
  }

  // Signed in as the account, its token in the secret store.
  void sign_in(std::string_view account = kAccount, std::string_view token = kToken) {
    // Runs under the store lock: the token goes into the secret store, then the sign-in is
    // recorded with a user JSON whose id is the account. A failure throws.
    core.with_store([&](Store& store) {
      const std::string session = keep_session(&secrets, account, token);
      const SignedIn signed_in{
          std::string(token), R"({"email":"a@example.com","id":")" + std::string(account) + R"("})",
          std::string(account)};
      if (auto done = record_sign_in(store, session, signed_in); !done) {
        throw std::runtime_error(describe(done.error()));
      }
    });
  }

  // Reads the shared SyncStatus under its guard; a Failure is rendered with said, otherwise the
  // status text is returned as is.
  [[nodiscard]] std::string status() {
    auto guard = core.state->status.acquire(ErrorCode::status_unavailable);
    if (!guard) throw std::runtime_error(describe(guard.error()));
    const SyncStatus& status = **guard;
    if (const auto* failure = std::get_if<Failure>(&status)) return said(*failure);
    return std::get<std::string>(status);
  }

  [[nodiscard]] std::optional<std::string> meta(std::string_view key) {
    return core.with_store([&](Store& store) { return store.meta(key).value(); });
  }

  [[nodiscard]] std::vector<Entry> rows(std::string_view owner) {
    return core.with_store([&](Store& store) { return store.load_entries(owner).value(); });
  }
  // Counts the owner's rows that still carry an operation_id, meaning changes not yet
  // acknowledged.
  [[nodiscard]] std::size_t pending(std::string_view owner = kAccount) {
    std::size_t count = 0;
    for (const Entry& entry : rows(owner)) count += entry.operation_id ? 1 : 0;
    return count;
  }

  FakeService service;
  MemorySecretStore& secrets;
  TestApp core;
};

}  // namespace lanjian::testing
