// Backups, export and restore of a 10,000-prompt library, each beside its floor measured in
// the same run: the same number of bytes written with one write and one fsync.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/error_words.h"
#include "base/sqlite.h"
#include "base/uuid.h"
#include "store/backup.h"
#include "store/render.h"
#include "store/store.h"
#include "support/library.h"
#include "support/store_connection.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPrompts = 10'000;
constexpr std::string_view kOwner = "guest";

void check(const Result<void>& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", describe(result.error()).c_str());
    std::abort();
  }
}

template <typename T>
T checked(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", describe(result.error()).c_str());
    std::abort();
  }
  return std::move(result).value();
}

// One library for the whole run, in a directory removed at exit.
struct Library {
  Library() {
    std::random_device entropy;
    dir = fs::temp_directory_path() / ("lanjian-bench-" + std::to_string(entropy()));
    store.emplace(checked(Store::open(dir / "data")));
    entries = bench::make_library(kPrompts);
    check(bench::write_library(*store, kOwner, entries));
  }
  ~Library() {
    store.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  fs::path dir;
  std::optional<Store> store;
  std::vector<Entry> entries;
};

Library& library() {
  static Library shared;
  return shared;
}

// The floor: `size` bytes in one write, then fsync.
void write_and_sync(const fs::path& path, const std::string& bytes) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0 ||
      ::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
    std::perror("floor");
    std::abort();
  }
}

void floor_of(benchmark::State& state, std::size_t size) {
  const std::string bytes(size, 'x');
  const fs::path path = library().dir / "floor.bin";
  for (auto _ : state) write_and_sync(path, bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  return fs::file_size(folder / kPromptsFileName) + fs::file_size(folder / kRestoreFileName);
}

// A different title each time, so the content always differs from the last backup.
void touch_one_prompt(Store& store, int round) {
  Prompt changed = library().entries[7].prompt;
  changed.title += std::to_string(round);
  check(store.put(kOwner, changed, std::nullopt, 0));
}

void BM_AutomaticBackupAfterChange(benchmark::State& state) {
  Store& store = *library().store;
  int round = 0;
  fs::path folder;
  for (auto _ : state) {
    state.PauseTiming();
    touch_one_prompt(store, ++round);
    state.ResumeTiming();
    folder = checked(store.backup(kOwner, BackupKind::automatic));
  }
  state.counters["bytes_written"] = static_cast<double>(folder_bytes(folder));
}

void BM_AutomaticBackupAfterChange_Floor(benchmark::State& state) {
  Store& store = *library().store;
  touch_one_prompt(store, -1);
  floor_of(state, folder_bytes(checked(store.backup(kOwner, BackupKind::automatic))));
}

// As the automatic backup's own thread runs it, with the store held, when a snapshot asked
// for it: the fingerprint the store keeps compared with the last backup's, no row read. (A
// snapshot of a library that did not change since, in the same process, asks for nothing.)
void BM_UnchangedCheck(benchmark::State& state) {
  Store& store = *library().store;
  touch_one_prompt(store, -2);
  checked(store.backup(kOwner, BackupKind::automatic));
  for (auto _ : state) {
    const BackupPlan plan = checked(store.plan_backup(kOwner, BackupKind::automatic));
    if (!plan.unchanged) std::abort();
  }
}

// The load alone.
void BM_UnchangedCheck_VsLoadEntries(benchmark::State& state) {
  Store& store = *library().store;
  for (auto _ : state) benchmark::DoNotOptimize(checked(store.load_entries(kOwner)));
}

// The bare scan of the partition's rows, below which no check can go.
void BM_UnchangedCheck_ScanFloor(benchmark::State& state) {
  Store& store = *library().store;
  for (auto _ : state) {
    auto rows = checked(Statement::prepare(
        StoreConnection::of(store),
        "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id"));
    rows.bind(1, kOwner);
    std::size_t bytes = 0;
    while (checked(rows.step())) bytes += rows.text(0).size();
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_Export(benchmark::State& state) {
  Store& store = *library().store;
  const fs::path path = library().dir / "export.md";
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string text = checked(store.export_text(kOwner, {}));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    size = text.size();
  }
  state.counters["bytes_written"] = static_cast<double>(size);
}

void BM_Export_Floor(benchmark::State& state) {
  floor_of(state, checked(library().store->export_text(kOwner, {})).size());
}

// Restoring the whole library into an empty partition: every prompt is inserted.
void BM_Restore(benchmark::State& state) {
  Store& store = *library().store;
  const std::vector<Prompt> prompts = bench::prompts_of(library().entries);
  std::int64_t count = 0;
  for (auto _ : state) {
    count = checked(store.restore("restored", prompts));
    state.PauseTiming();
    check(execute(StoreConnection::of(store), "DELETE FROM entries WHERE owner='restored'"));
    state.ResumeTiming();
  }
  state.counters["inserted"] = static_cast<double>(count);
}

struct Row {
  std::string id, data, operation_id;
};

std::vector<Row> rows_to_insert() {
  std::vector<Row> rows;
  for (const Entry& entry : library().entries) {
    if (entry.prompt.purged_at) continue;
    Prompt p = entry.prompt;
    p.id = new_uuid();
    rows.push_back({p.id, prompt_text(p), new_uuid()});
  }
  return rows;
}

// The same rows, already serialised, in one prepared statement and one transaction.
void BM_Restore_VsBatchedInsert(benchmark::State& state) {
  Store& store = *library().store;
  const std::vector<Row> rows = rows_to_insert();
  for (auto _ : state) {
    auto transaction = checked(Transaction::begin(StoreConnection::of(store)));
    auto insert = checked(Statement::prepare(
        StoreConnection::of(store),
        "INSERT INTO entries(owner,id,data,operation_id,base_revision) VALUES(?,?,?,?,0)"));
    for (const Row& row : rows) {
      insert.reset();
      insert.bind(1, "restored").bind(2, row.id).bind(3, row.data).bind(4, row.operation_id);
      check(insert.run());
    }
    check(transaction.commit());
    state.PauseTiming();
    check(execute(StoreConnection::of(store), "DELETE FROM entries WHERE owner='restored'"));
    state.ResumeTiming();
  }
}

void BM_Restore_Floor(benchmark::State& state) {
  std::size_t size = 0;
  for (const Row& row : rows_to_insert()) size += row.data.size();
  floor_of(state, size);
}

constexpr int kRounds = 8;

BENCHMARK(BM_AutomaticBackupAfterChange)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_AutomaticBackupAfterChange_Floor)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_UnchangedCheck)->Unit(benchmark::kMillisecond)->Iterations(2 * kRounds);
BENCHMARK(BM_UnchangedCheck_VsLoadEntries)->Unit(benchmark::kMillisecond)->Iterations(2 * kRounds);
BENCHMARK(BM_UnchangedCheck_ScanFloor)->Unit(benchmark::kMillisecond)->Iterations(2 * kRounds);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Export_Floor)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Restore_VsBatchedInsert)->Unit(benchmark::kMillisecond)->Iterations(kRounds);
BENCHMARK(BM_Restore_Floor)->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace
}  // namespace lanjian

BENCHMARK_MAIN();
