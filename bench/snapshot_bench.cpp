// The library snapshot for 1,000, 10,000 and 100,000 prompts, beside its floor in the same
// run: the bare SQLite scan of the same rows, touching every byte of `data`. Each snapshot
// benchmark reports `x_floor`, its time over the floor's (the median of a few scans taken
// just before it), both as the thread's CPU time, which a machine shared with other work
// disturbs less than the wall clock. Two cases, with the automatic backup on: a library that
// did not change (content as last backed up), which is what a refresh meets, and one edited
// row before each snapshot, which is what a save's answer meets (the answer only asks for the
// backup, which its own thread writes later).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "lib/app_state.h"
#include "lib/snapshot.h"
#include "support/library.h"
#include "support/store_connection.h"

namespace lanjian::bench {
namespace {

namespace fs = std::filesystem;

// The calling thread's CPU time, in seconds.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void check(const Result<void>& done) {
  if (!done) throw std::runtime_error(done.error());
}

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
    check(write_library(*store, kGuest, make_library(count)));
    auto state = std::make_unique<AppState>(nullptr, std::move(store).value(), "");
    // The first snapshot asks for the day's backup; every later one finds the content
    // unchanged, which is what a user's snapshots mostly do.
    if (auto first = snapshot(*state); !first) throw std::runtime_error(first.error());
    state->auto_backup.flush();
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

// The floor: every row's data, operation and revision read, every byte of data touched.
// Returns the bytes read.
std::size_t scan(Store& store) {
  auto statement = Statement::prepare(
      StoreConnection::of(store),
      "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id");
  statement->bind(1, kGuest);
  std::uint64_t sum = 0;
  std::size_t bytes = 0;
  while (*statement->step()) {
    const std::string_view data = statement->text(0);
    for (const char c : data) sum += static_cast<unsigned char>(c);
    bytes += data.size();
    sum += statement->integer(2);
  }
  benchmark::DoNotOptimize(sum);
  return bytes;
}

double floor_seconds(AppState& state) {
  auto lock = locked(state);
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const double start = thread_seconds();
    scan(**lock);
    times.push_back(thread_seconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_ScanFloor(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  auto lock = locked(state);
  std::size_t bytes = 0;
  for (auto _ : bench_state) bytes = scan(**lock);
  bench_state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Runs `prepare` (untimed) and a snapshot per iteration; reports the size and the ratio of
// the snapshot's mean time to the floor's.
template <typename Prepare>
void measure_snapshot(benchmark::State& bench_state, AppState& state, Prepare prepare) {
  const double floor = floor_seconds(state);
  double total = 0;
  std::size_t size = 0;
  for (auto _ : bench_state) {
    bench_state.PauseTiming();
    prepare();
    bench_state.ResumeTiming();
    const double start = thread_seconds();
    Result<std::string> text = snapshot(state);
    total += thread_seconds() - start;
    if (!text) {
      bench_state.SkipWithError(text.error().c_str());
      return;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  bench_state.counters["MB"] = static_cast<double>(size) / 1e6;
  bench_state.counters["x_floor"] = total / static_cast<double>(bench_state.iterations()) / floor;
}

void BM_Snapshot(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  measure_snapshot(bench_state, state, [] {});
}

void BM_SnapshotAfterEdit(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  std::vector<std::string> ids;
  {
    auto lock = locked(state);
    const Result<std::vector<Entry>> entries = (*lock)->load_entries(kGuest);
    for (const Entry& entry : entries.value()) ids.push_back(entry.prompt.id);
  }
  std::size_t round = 0;
  measure_snapshot(bench_state, state, [&] {
    auto lock = locked(state);
    Store& store = **lock;
    Entry entry = *store.entry(kGuest, ids[(round++ * 7919) % ids.size()]).value();
    entry.prompt.title = "edited " + std::to_string(round);
    check(store.put(kGuest, entry.prompt, entry.operation_id, entry.base_revision));
  });
  state.auto_backup.flush();
}

BENCHMARK(BM_ScanFloor)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotAfterEdit)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanjian::bench

BENCHMARK_MAIN();
