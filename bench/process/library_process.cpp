// A library on disk for measuring whole `lanjian-cli` processes, and the floor they are
// measured against: a process that opens the database and scans the same rows, touching
// every byte of `data`, with nothing on top.
//   library_process make DIR PROMPTS   writes the benchmark library into data directory DIR
//   library_process scan DIR           the floor: the bare scan of DIR's guest rows
//   library_process saves DIR CLI N    N saves answered through a `CLI session` (a page that
//                                      holds its last answer, as the main window's), each
//                                      from the request's line to its answer's, beside N scan
//                                      processes; prints the minimum and median of each
//   library_process calls DIR CLI N    N whole `CLI call snapshot` processes, each from its
//                                      start until its answer is read to the end and it is
//                                      reaped, in turn with N scan processes; the same figures

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_words.h"
#include "base/json_value.h"
#include "base/sqlite.h"
#include "support/library.h"

extern char** environ;

namespace {

using namespace lanjian;

int report(const Failure& failure) {
  std::fprintf(stderr, "library_process: %s\n", describe(failure).c_str());
  return 1;
}

int make(const std::string& dir, std::size_t prompts) {
  Result<Store> store = Store::open(dir);
  if (!store) return report(store.error());
  if (const Result<void> written =
          bench::write_library(*store, kGuest, bench::make_library(prompts));
      !written) {
    return report(written.error());
  }
  return 0;
}

int scan(const std::string& dir) {
  Result<Database> db = open_database(dir + "/" + std::string(kDatabaseName));
  if (!db) return report(db.error());
  Result<Statement> statement = Statement::prepare(
      db->get(), "SELECT data,operation_id,base_revision FROM entries WHERE owner=? ORDER BY id");
  if (!statement) return report(statement.error());
  statement->bind(1, kGuest);
  std::uint64_t sum = 0;
  while (true) {
    const Result<bool> row = statement->step();
    if (!row) return report(row.error());
    if (!*row) break;
    for (const char c : statement->text(0)) sum += static_cast<unsigned char>(c);
    sum += statement->text(1).size() + static_cast<std::uint64_t>(statement->integer(2));
  }
  // Printed, so that the scan cannot be left out.
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}

// ---- saves through a session ----

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A child process with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
      posix_spawn_file_actions_addclose(&actions, fd);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + arguments[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~Child() {
    std::fclose(in_);
    std::free(line_);
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& line) {
    std::fputs(line.c_str(), in_);
    std::fputc('\n', in_);
    std::fflush(in_);
  }
  // Reads what the child writes until it closes its output, in blocks as large as a pipe
  // holds, so that a child with a long answer never waits for its reader.
  void drain() {
    std::vector<char> block(std::size_t{64} * 1024);
    while (std::fread(block.data(), 1, block.size(), out_) > 0) {
    }
  }
  // The next line that answers request `id` (events and other answers are passed over).
  std::string_view answer(int id) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    while (true) {
      const ssize_t length = ::getline(&line_, &capacity_, out_);
      if (length < 0) throw std::runtime_error("the session ended");
      const std::string_view line(line_, static_cast<std::size_t>(length));
      if (line.starts_with(prefix)) return line;
    }
  }

 private:
  pid_t pid_ = 0;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  char* line_ = nullptr;
  std::size_t capacity_ = 0;
};

std::uint64_t ticket_of(simdjson::dom::parser& parser, std::string_view answer) {
  std::uint64_t ticket = 0;
  const Result<simdjson::dom::element> parsed = parse_json(parser, answer);
  if (!parsed || (*parsed)["result"]["ticket"].get(ticket)) {
    throw std::runtime_error("an answer without a ticket: " + std::string(answer.substr(0, 200)));
  }
  return ticket;
}

// A whole process, from its start until its output is read to the end and it is reaped.
double process_ms(const std::vector<std::string>& arguments) {
  const auto start = Steady::now();
  {
    Child child(arguments);
    child.drain();
  }
  return ms_since(start);
}

// The minimum and median of `ms` after sorting it.
std::pair<double, double> figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

void print_comparison(const char* what, const std::vector<double>& measured,
                      const std::vector<double>& scan_ms) {
  const auto [min, median] = figures(measured);
  const auto [scan_min, scan_median] = figures(scan_ms);
  std::printf("%-22s min %8.2f ms   median %8.2f ms\n", what, min, median);
  std::printf("%-22s min %8.2f ms   median %8.2f ms\n", "scan process", scan_min, scan_median);
  std::printf("ratio of the minimums %.2f, of the medians %.2f\n", min / scan_min,
              median / scan_median);
}

int saves(const std::string& dir, const std::string& cli, int rounds) {
  // Read with a connection of its own, so that the file stays as the measured build finds it.
  simdjson::dom::parser parser;
  std::vector<Prompt> prompts;
  {
    Result<Database> db = open_database(dir + "/" + std::string(kDatabaseName));
    if (!db) return report(db.error());
    Result<Statement> rows =
        Statement::prepare(db->get(), "SELECT data FROM entries WHERE owner=? ORDER BY id");
    if (!rows) return report(rows.error());
    rows->bind(1, kGuest);
    while (true) {
      const Result<bool> row = rows->step();
      if (!row) return report(row.error());
      if (!*row) break;
      Result<Prompt> prompt = read_prompt_text(parser, rows->text(0));
      if (!prompt) return report(prompt.error());
      if (!prompt->purged_at && within_limits(*prompt, TagCheck::characters)) {
        prompts.push_back(std::move(*prompt));
      }
    }
  }
  std::vector<double> save_ms;
  {
    Child session({cli, "--data-dir", dir, "session"});
    session.send(R"({"id":0,"action":"snapshot","window":"main"})");
    std::uint64_t held = ticket_of(parser, session.answer(0));
    for (int round = 1; round <= rounds; ++round) {
      Prompt edited = prompts[(static_cast<std::size_t>(round) * 7919) % prompts.size()];
      edited.title = "edited " + std::to_string(round);
      const std::string request =
          "{\"id\":" + std::to_string(round) + R"(,"action":"save","window":"main","held":)" +
          std::to_string(held) + ",\"payload\":" + prompt_text(edited) + "}";
      const auto start = Steady::now();
      session.send(request);
      const std::string_view answer = session.answer(round);
      save_ms.push_back(ms_since(start));
      held = ticket_of(parser, answer);
    }
  }
  std::vector<double> scan_ms;
  for (int round = 0; round < rounds; ++round)
    scan_ms.push_back(process_ms({"/proc/self/exe", "scan", dir}));
  print_comparison("save through session", save_ms, scan_ms);
  return 0;
}

int calls(const std::string& dir, const std::string& cli, int rounds) {
  std::vector<double> call_ms;
  std::vector<double> scan_ms;
  // One of each, unmeasured: the first snapshot of a library asks for its backup.
  process_ms({cli, "--data-dir", dir, "call", "snapshot"});
  process_ms({"/proc/self/exe", "scan", dir});
  for (int round = 0; round < rounds; ++round) {
    call_ms.push_back(process_ms({cli, "--data-dir", dir, "call", "snapshot"}));
    scan_ms.push_back(process_ms({"/proc/self/exe", "scan", dir}));
  }
  print_comparison("call snapshot process", call_ms, scan_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "make" && argc == 4) return make(argv[2], std::stoul(argv[3]));
  if (command == "scan" && argc == 3) return scan(argv[2]);
  if (command == "saves" && argc == 5) return saves(argv[2], argv[3], std::stoi(argv[4]));
  if (command == "calls" && argc == 5) return calls(argv[2], argv[3], std::stoi(argv[4]));
  std::fprintf(stderr,
               "usage: library_process make DIR PROMPTS | scan DIR | saves DIR CLI N | "
               "calls DIR CLI N\n");
  return 2;
}
