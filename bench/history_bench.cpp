// What keeping every wording costs, at 1,000 prompts:
//   BM_Save/words:0 — a save that leaves the words as they were (nothing to keep): the save as
//     it was before history, since the replaced row was read and compared already;
//   BM_Save/words:1 — a save that changes the body: the replaced wording kept, the prompt's
//     versions pruned, in the same transaction. Goal: at most 1.10 times the first.
//   BM_History — reading a prompt's 100 versions of 10 KB each, newest first.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error_words.h"
#include "store/store.h"
#include "support/library.h"

namespace lanjian {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPrompts = 1'000;
constexpr std::int64_t kVersions = 100;
constexpr std::size_t kVersionBytes = 10 * 1024;

template <typename T>
T checked(Result<T> result) {
  if (!result) throw std::runtime_error(describe(result.error()));
  return std::move(result).value();
}

void checked(const Result<void>& done) {
  if (!done) throw std::runtime_error(describe(done.error()));
}

class Library {
 public:
  Library() : store_(checked(Store::open(dir_))) {
    const std::vector<Entry> entries = bench::make_library(kPrompts);
    checked(bench::write_library(store_, kGuest, entries));
    for (const Entry& entry : entries) {
      if (!entry.prompt.purged_at) ids_.push_back(entry.prompt.id);
    }
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Store& store() { return store_; }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  fs::path dir_ =
      fs::temp_directory_path() / ("lanjian-history-bench-" + std::to_string(::getpid()));
  Store store_;
  std::vector<std::string> ids_;
};

Library& library() {
  static Library instance;
  return instance;
}

void BM_Save(benchmark::State& state) {
  const bool change_words = state.range(0) != 0;
  Store& store = library().store();
  const std::vector<std::string>& ids = library().ids();
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string& id = ids[round % ids.size()];
    Prompt prompt = checked(store.entry(kGuest, id))->prompt;
    if (change_words) prompt.body += " " + std::to_string(round);
    ++round;
    state.ResumeTiming();
    checked(store.save(kGuest, std::move(prompt)));
  }
}

// The prompt given its hundred versions, once for every run of the benchmark.
const std::string& prompt_with_history() {
  static const std::string id = [] {
    Store& store = library().store();
    // A prompt of its own: the save benchmark's versions are not counted.
    Prompt prompt;
    prompt.title = "History";
    prompt.body = "first";
    prompt = checked(store.save(kGuest, prompt));
    for (std::int64_t round = 1; round <= kVersions; ++round) {
      prompt.body = std::string(kVersionBytes - 9, 'x') + std::to_string(100'000'000 + round);
      prompt = checked(store.save(kGuest, prompt));
    }
    return prompt.id;
  }();
  return id;
}

void BM_History(benchmark::State& state) {
  Store& store = library().store();
  const std::string& id = prompt_with_history();
  for (auto _ : state) {
    const std::vector<PromptVersion> versions = checked(store.history(kGuest, id));
    if (versions.size() != static_cast<std::size_t>(kVersions)) {
      state.SkipWithError(
          ("the prompt holds " + std::to_string(versions.size()) + " versions").c_str());
      return;
    }
    benchmark::DoNotOptimize(versions.data());
  }
}

BENCHMARK(BM_Save)->ArgName("words")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_History)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lanjian

BENCHMARK_MAIN();
