// Load on a real lanjian-server: N simulated devices, each pulling its account's library of
// 1,000 prompts and sometimes pushing a change, on the application's 30-second rhythm.
//
//   build/bench/server_load [--database URL] [--seconds S] N...
//
// For each N: sustained requests per second, p50 and p99 latency (measured from when each
// request was due, so queueing counts), and whether p99 stayed under 100 ms; then the
// server's own CPU time per pull of 1,000 prompts (gzip included), read from /proc.

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "protocol/sync_wire.h"
#include "records/records.h"
#include "server/postgres_storage.h"
#include "server/secrets.h"
#include "server/sqlite_storage.h"
#include "server/sync.h"

namespace {

using namespace lanjian;
using namespace lanjian::server;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 20;
constexpr int kLibrary = 1000;
constexpr double kCycleSeconds = 30;
constexpr int kPushEvery = 4;  // one cycle in four also pushes a change
// Connections to the server, as a reverse proxy in front keeps them (README: keepalive 16),
// fewer than its serving threads: devices' own connections end at the proxy.
constexpr int kClients = 16;

std::string change_body(const std::string& id, const std::string& operation, std::int64_t base,
                        int n) {
  Prompt p;
  p.id = id;
  p.title = "提示词 " + std::to_string(n);
  p.body = "请把下面这段文字改写得更简洁，保留原意。" + std::string(120, 'x');
  p.tags = {"写作", "改写"};
  p.created_at = p.updated_at = "2025-03-05T08:09:10.123Z";
  p.revision = base;
  Entry entry{p, operation, base};
  return protocol::push_body(std::span(&entry, 1));
}

// Accounts with full libraries and one session each, written straight into the storage.
std::vector<std::string> prepare(Storage& storage) {
  std::vector<std::string> sessions;
  for (int a = 0; a < kAccounts; ++a) {
    const std::string user = new_uuid();
    if (!storage.add_user(User{user, "load" + std::to_string(a) + "@example.com", "x"})) {
      std::cerr << "cannot add an account\n";
      std::exit(1);
    }
    for (int n = 0; n < kLibrary; ++n) {
      const Answer answer =
          push(storage, user, change_body(new_uuid(), new_uuid(), 0, n), kDefaultPromptLimit);
      if (answer.status != 200) std::exit(1);
    }
    const std::string session = random_token();
    if (!storage.add_session(token_hash(session), user, 0)) std::exit(1);
    sessions.push_back(session);
  }
  return sessions;
}

pid_t start_server(const std::string& program, const std::vector<std::string>& storage_args,
                   int port) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), storage_args.begin(), storage_args.end());
    for (const char* word : {"--listen"}) words.push_back(word);
    words.push_back("127.0.0.1:" + std::to_string(port));
    words.push_back("--threads");
    words.push_back("32");
    words.push_back("serve");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stdout);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  httplib::Client probe("127.0.0.1", port);
  for (int i = 0; i < 200 && !probe.Get("/style.css"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return pid;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Outcome {
  double rps;
  double p50_ms;
  double p99_ms;
  int failures;
};

Outcome run_load(int port, const std::vector<std::string>& sessions, int devices, double seconds) {
  // Requests per second the devices make: a pull per cycle, a push every kPushEvery cycles.
  const double rate = devices / kCycleSeconds * (1.0 + 1.0 / kPushEvery);
  const int total = std::max(1, static_cast<int>(rate * seconds));
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::vector<double> latencies;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      std::vector<double> mine;
      for (int i = next++; i < total; i = next++) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(i / rate));
        std::this_thread::sleep_until(due);
        const std::string& session = sessions[static_cast<std::size_t>(i) % sessions.size()];
        const httplib::Headers headers = {{"Authorization", "Bearer " + session},
                                          {"Accept-Encoding", "gzip"}};
        httplib::Result answer =
            (i % (kPushEvery + 1) == kPushEvery)
                ? client.Post("/api/prompts/sync", headers,
                              change_body(new_uuid(), new_uuid(), 0, i), "application/json")
                : client.Get("/api/prompts/sync", headers);
        if (!answer || answer->status != 200) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * latencies.size()))];
  };
  return Outcome{total / elapsed, at(0.50), at(0.99), failures.load()};
}

}  // namespace

int main(int argc, char** argv) {
  std::string database;
  double seconds = 10;
  std::vector<int> device_counts;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--database" && i + 1 < argc) {
      database = argv[++i];
    } else if (word == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
    } else {
      device_counts.push_back(std::stoi(word));
    }
  }
  if (device_counts.empty()) device_counts = {1000, 3000, 10000};
  if (!sodium_ready()) return 1;

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lanjian-load-" + std::to_string(getpid()));
  std::vector<std::string> storage_args;
  std::unique_ptr<Storage> storage;
  if (database.empty()) {
    storage = std::move(SqliteStorage::open(dir).value());
    storage_args = {"--data-dir", dir.string()};
  } else {
    storage = std::move(PostgresStorage::open(database).value());
    storage_args = {"--database", database};
  }
  std::cout << "preparing " << kAccounts << " accounts of " << kLibrary << " prompts..."
            << std::endl;
  const std::vector<std::string> sessions = prepare(*storage);
  storage.reset();

  const int port = 18000 + getpid() % 1000;
  const pid_t server = start_server(LANJIAN_SERVER_PATH, storage_args, port);

  // The server's CPU per pull, one request at a time.
  {
    httplib::Client client("127.0.0.1", port);
    const httplib::Headers headers = {{"Authorization", "Bearer " + sessions[0]},
                                      {"Accept-Encoding", "gzip"}};
    constexpr int kPulls = 200;
    const double before = cpu_seconds(server);
    std::size_t bytes = 0;
    for (int i = 0; i < kPulls; ++i) bytes = client.Get("/api/prompts/sync", headers)->body.size();
    const double per_pull = (cpu_seconds(server) - before) / kPulls * 1000;
    std::printf("pull of %d prompts: %.2f ms server CPU (%zu bytes decoded)\n", kLibrary, per_pull,
                bytes);
  }

  std::printf("%8s %10s %10s %10s %8s %s\n", "devices", "req/s", "p50 ms", "p99 ms", "failed",
              "p99<100ms");
  for (const int devices : device_counts) {
    const Outcome outcome = run_load(port, sessions, devices, seconds);
    std::printf("%8d %10.1f %10.1f %10.1f %8d %s\n", devices, outcome.rps, outcome.p50_ms,
                outcome.p99_ms, outcome.failures, outcome.p99_ms < 100 ? "yes" : "no");
    std::fflush(stdout);
  }
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
