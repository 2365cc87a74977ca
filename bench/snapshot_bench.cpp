// The library snapshot for 1,000, 10,000 and 100,000 prompts, beside its floor in the same
// run: the bare SQLite scan of the same rows, touching every byte of `data`. Each snapshot
// benchmark reports `x_floor`, its time over the floor's (the median of a few scans taken
// just before it), both as the thread's CPU time, which a machine shared with other work
// disturbs less than the wall clock. Two cases, with the automatic backup on: a library that
// did not change (content as last backed up), which is what a refresh meets, and one edited
// row before each snapshot, which is what a save's answer meets (the answer only asks for the
// backup, which its own thread writes later). Then the whole answer to a save, in process,
// as the main window's page meets it: `vault` "save" of an edited prompt from a page that
// holds the last answer (the store's write and flush, the status, the change event, the
// snapshot carrying the changed entries), as wall-clock time, since the disk's flush counts;
// its floor is the row's own write. Whether anything is more than
// linear shows in `x_copy`, the snapshot's time over one copy of as many bytes into fresh
// memory (which at 100,000 prompts, some 230 MB, is slowed by the page faults as much as the
// snapshot is): it stays flat from one size to the next. (A fit of the times alone would
// read those page faults as a square.)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_words.h"
#include "base/json_value.h"
#include "base/sqlite.h"
#include "lib/app_state.h"
#include "lib/snapshot.h"
#include "lib/vault.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/line_writer.h"
#include "support/library.h"
#include "support/store_connection.h"

namespace lanjian::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The calling thread's CPU time, in seconds.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void check(const Result<void>& done) {
  if (!done) throw std::runtime_error(describe(done.error()));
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
    if (!store) throw std::runtime_error(describe(store.error()));
    check(write_library(*store, kGuest, make_library(count)));
    // The automatic backup waits until the end: its writing is not what is measured.
    auto state = std::make_unique<AppState>(nullptr, std::move(store).value(), "", nullptr,
                                            std::chrono::hours(1));
    // The first snapshot asks for the day's backup; every later one finds the content
    // unchanged, which is what a user's snapshots mostly do.
    if (auto first = snapshot(*state); !first) throw std::runtime_error(describe(first.error()));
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

// One copy of `size` bytes into fresh memory (the median of a few), as the thread's CPU time,
// which counts the page faults of the new memory as the snapshot's does.
double copy_seconds(std::size_t size) {
  const std::string bytes(size, 'x');
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const double start = thread_seconds();
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
    times.push_back(thread_seconds() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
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
      bench_state.SkipWithError(describe(text.error()).c_str());
      return;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  const double mean = total / static_cast<double>(bench_state.iterations());
  bench_state.counters["MB"] = static_cast<double>(size) / 1e6;
  bench_state.counters["x_floor"] = mean / floor;
  bench_state.counters["x_copy"] = mean / copy_seconds(size);
}

// The prompts a person could open and save again: not tombstones, within the limits.
std::vector<std::string> entry_ids(AppState& state) {
  std::vector<std::string> ids;
  auto lock = locked(state);
  const Result<std::vector<Entry>> entries = (*lock)->load_entries(kGuest);
  for (const Entry& entry : entries.value()) {
    if (!entry.prompt.purged_at && within_limits(entry.prompt, TagCheck::characters)) {
      ids.push_back(entry.prompt.id);
    }
  }
  return ids;
}

// A different prompt each round, under a new title.
Entry edited_entry(Store& store, const std::vector<std::string>& ids, std::size_t round) {
  Entry entry = *store.entry(kGuest, ids[(round * 7919) % ids.size()]).value();
  entry.prompt.title = "edited " + std::to_string(round);
  return entry;
}

void BM_Snapshot(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  measure_snapshot(bench_state, state, [] {});
}

void BM_SnapshotAfterEdit(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  const std::vector<std::string> ids = entry_ids(state);
  std::size_t round = 0;
  measure_snapshot(bench_state, state, [&] {
    auto lock = locked(state);
    const Entry entry = edited_entry(**lock, ids, ++round);
    check((*lock)->put(kGuest, entry.prompt, entry.operation_id, entry.base_revision));
  });
}

double wall_seconds(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// What no save's answer can go below: the row's own write (one commit, flushed), the median
// of a few.
double save_floor_seconds(AppState& state, const std::vector<std::string>& ids) {
  auto lock = locked(state);
  Store& store = **lock;
  std::vector<double> writes;
  for (std::size_t round = 0; round < 5; ++round) {
    const Entry entry = edited_entry(store, ids, 1'000'000 + round);
    const auto start = Steady::now();
    check(store.put(kGuest, entry.prompt, entry.operation_id, entry.base_revision));
    writes.push_back(wall_seconds(start));
  }
  std::sort(writes.begin(), writes.end());
  return writes[writes.size() / 2];
}

// The ticket an answer carries.
std::uint64_t ticket_of(const std::string& answer) {
  simdjson::dom::parser parser;
  std::uint64_t ticket = 0;
  if (parse_json(parser, answer).value()["ticket"].get(ticket)) {
    throw std::runtime_error("an answer without its ticket");
  }
  return ticket;
}

void BM_SaveAnswer(benchmark::State& bench_state) {
  AppState& state = libraries().state(static_cast<std::size_t>(bench_state.range(0)));
  std::ostream nowhere(nullptr);
  LineWriter events(nowhere);
  HeadlessShell shell(events);
  App app{shell, state};
  const std::vector<std::string> ids = entry_ids(state);
  const double floor = save_floor_seconds(state, ids);
  // The page holds the snapshot it was last sent.
  std::uint64_t held = ticket_of(vault(app, "snapshot", std::nullopt, Caller("main")).value());
  double total = 0;
  std::size_t round = 0;
  for (auto _ : bench_state) {
    bench_state.PauseTiming();
    std::string payload;
    {
      auto lock = locked(state);
      payload = prompt_text(edited_entry(**lock, ids, ++round).prompt);
    }
    bench_state.ResumeTiming();
    const auto start = Steady::now();
    const Result<std::string> answer = vault(app, "save", payload, Caller("main", held));
    total += wall_seconds(start);
    if (!answer) {
      bench_state.SkipWithError(describe(answer.error()).c_str());
      return;
    }
    held = ticket_of(*answer);
  }
  bench_state.counters["x_floor"] = total / static_cast<double>(bench_state.iterations()) / floor;
}

// The three sizes, in milliseconds.
void at_each_size(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ScanFloor)->Apply(at_each_size);
BENCHMARK(BM_Snapshot)->Apply(at_each_size);
BENCHMARK(BM_SnapshotAfterEdit)->Apply(at_each_size);
BENCHMARK(BM_SaveAnswer)->Apply(at_each_size)->UseRealTime();

}  // namespace
}  // namespace lanjian::bench

BENCHMARK_MAIN();
