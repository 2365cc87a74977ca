#pragma once

// For the backup, export and restore tests: a store in a fresh temporary directory, standing at a
// time the test moves, and a shorthand for prompts.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "failure_text.h"
#include "store/store.h"
#include "support/store_connection.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

// 2026-03-01T10:00:00.000Z
inline constexpr std::chrono::sys_seconds kMorning{
    std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10}};

inline Prompt prompt(std::string id, std::string title, std::string body,
                     std::vector<std::string> tags = {}) {
  Prompt p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.body = std::move(body);
  p.tags = std::move(tags);
  p.created_at = "2026-01-01T00:00:00.000Z";
  p.updated_at = "2026-01-02T00:00:00.000Z";
  return p;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(open_store(dir_.path() / "data")); }

  Store open_store(const std::filesystem::path& data_dir) {
    auto opened = Store::open(data_dir, [this] { return time_; });
    EXPECT_TRUE(opened) << opened.error();
    return std::move(*opened);
  }

  Store& store() { return *store_; }

  void put(const Prompt& p, std::string_view owner = "guest",
           std::optional<std::string> operation_id = std::nullopt) {
    auto stored = store().put(owner, p, operation_id, p.revision);
    ASSERT_TRUE(stored) << stored.error();
  }

  // A row whose data no reader accepts, so every load of its partition fails.
  void put_unreadable_row(std::string_view owner) {
    auto statement = Statement::prepare(
        StoreConnection::of(store()),
        "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,'zz','{}',NULL,0)");
    ASSERT_TRUE(statement);
    statement->bind(1, owner);
    ASSERT_TRUE(statement->run());
  }

  TempDir dir_;
  TimePoint time_ = kMorning;
  std::optional<Store> store_;
};

}  // namespace lanjian::testing
