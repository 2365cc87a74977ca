// The library snapshot for 1,000, 10,000 and 100,000 prompts (automatic backup on, content
// unchanged), beside its floor in the same run: the bare SQLite scan of the same rows,
// touching every byte of `data`.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/sqlite.h"
#include "lib/app_state.h"
#include "lib/snapshot.h"
#include "support/library.h"
#include "support/store_connection.h"

namespace lanjian::bench {
namespace {

namespace fs = std::filesystem;

// One library per size for the whole run, in a directory removed at exit.
class Libraries {
 public:
  ~Libraries() {
    states_.clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  AppState& state(std::size_t count) {
    auto found = states_.find(count);
    if (found != states_.end()) return *found->second;
    const fs::path dir = root_ / std::to_string(count);
    Result<Store> store = Store::open(dir);
    if (!store) throw std::runtime_error(store.error());
    if (auto written = write_library(*store, kGuest, make_library(count)); !written) {
      throw std::runtime_error(written.error());
    }
    auto state = std::make_unique<AppState>(nullptr, std::move(store).value(), "");
    // The first snapshot writes the day's backup; every later one finds the content
    // unchanged, which is what a user's snapshots mostly do.
    if (auto first = snapshot(*state); !first) throw std::runtime_error(first.error());
    return *states_.emplace(count, std::move(state)).first->second;
  }

 private:
  fs::path root_ =
      fs::temp_directory_path() / ("lanjian-snapshot-bench-" + std::to_string(::getpid()));
  std::map<std::size_t, std::unique_ptr<AppState>> states_;
};

Libraries& libraries() {
  static Libraries instance;
  return instance;
}

void BM_ScanFloor(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  auto lock = locked(state);
  sqlite3* db = StoreConnection::of(**lock);
  std::size_t bytes = 0;
  for (auto _ : bench_state) {
    auto statement = Statement::prepare(
        db, "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id");
    statement->bind(1, kGuest);
    std::uint64_t sum = 0;
    bytes = 0;
    while (*statement->step()) {
      const std::string_view data = statement->text(0);
      for (const char c : data) sum += static_cast<unsigned char>(c);
      bytes += data.size();
      sum += statement->integer(2);
    }
    benchmark::DoNotOptimize(sum);
  }
  bench_state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Snapshot(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  std::size_t size = 0;
  for (auto _ : bench_state) {
    Result<std::string> text = snapshot(state);
    if (!text) {
      bench_state.SkipWithError(text.error().c_str());
      return;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  bench_state.counters["MB"] = static_cast<double>(size) / 1e6;
}

BENCHMARK(BM_ScanFloor)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanjian::bench

BENCHMARK_MAIN();
