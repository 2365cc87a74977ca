#pragma once

// What the store's tests share: a temporary data directory removed afterwards, a clock
// that stands still until a test moves it, and a valid prompt to start from.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/clock.h"
#include "store/records.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "temp_dir.h"

namespace lanjian::testing {

// A clock the test sets; copies handed to a Store read the same instant.
class FakeClock {
 public:
  explicit FakeClock(TimePoint start) : now_(std::make_shared<TimePoint>(start)) {}

  [[nodiscard]] Clock clock() const {
    return [now = now_] { return *now; };
  }
  void set(TimePoint time) { *now_ = time; }
  void advance(std::chrono::nanoseconds step) {
    *now_ += std::chrono::duration_cast<TimePoint::duration>(step);
  }
  [[nodiscard]] TimePoint now() const { return *now_; }

 private:
  std::shared_ptr<TimePoint> now_;
};

// 2025-03-05T08:09:10.123Z
inline TimePoint sample_time() {
  using namespace std::chrono;
  return sys_days(year{2025} / March / 5) + hours(8) + minutes(9) + seconds(10) + milliseconds(123);
}

inline Prompt sample_prompt() {
  Prompt p;
  p.title = "Greeting";
  p.body = "Say hello.";
  p.tags = {"social", "short"};
  return p;
}

// A connection of the test's own, to look at or prepare a database file beside the store.
inline Database open_raw(const std::filesystem::path& path) {
  auto db = open_database(path.string());
  if (!db) throw std::runtime_error(db.error());
  return std::move(db).value();
}

inline void exec_raw(sqlite3* db, const char* sql) {
  if (auto done = execute(db, sql); !done) throw std::runtime_error(done.error());
}

// The first column of the first row, as an integer.
inline std::int64_t query_integer(sqlite3* db, std::string_view sql) {
  auto statement = Statement::prepare(db, sql);
  if (!statement) throw std::runtime_error(statement.error());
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
