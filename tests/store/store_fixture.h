#pragma once

// What the store's tests share: a temporary data directory removed afterwards, a raw
// connection beside the store, and an open store on a clock that stands still.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/sqlite.h"
#include "failure_text.h"
#include "store/store.h"
#include "support/fake_clock.h"
#include "support/sample_prompt.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

// A connection of the test's own, to look at or prepare a database file beside the store.
inline Database open_raw(const std::filesystem::path& path) {
  auto db = open_database(path.string());
  if (!db) throw std::runtime_error(describe(db.error()));
  return std::move(db).value();
}

inline void exec_raw(sqlite3* db, const char* sql) {
  if (auto done = execute(db, sql); !done) throw std::runtime_error(describe(done.error()));
}

// The first column of the first row, as an integer.
inline std::int64_t query_integer(sqlite3* db, std::string_view sql) {
  auto statement = Statement::prepare(db, sql);
  if (!statement) throw std::runtime_error(describe(statement.error()));
  auto row = statement->step();
  if (!row || !*row) throw std::runtime_error("no row for " + std::string(sql));
  return statement->integer(0);
}

// A store in a fresh directory with its own clock, for tests that work on the open store.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open(dir_.path() / "data", clock_.clock());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::make_unique<Store>(std::move(opened).value());
  }

  Store& store() { return *store_; }

  TempDir dir_;
  FakeClock clock_{sample_time()};
  std::unique_ptr<Store> store_;
};

}  // namespace lanjian::testing
