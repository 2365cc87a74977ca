// Load on real lanjian-servers: N simulated devices, each pulling its account's library of
// 1,000 prompts and sometimes pushing a change, on the application's 30-second rhythm. Each
// device sends back the ETag of its last pull, as the application does.
//
//   build/bench/server_load [--database URL] [--servers K] [--seconds S]
//                           [--server-cpu C] [--load-cpu C] [--server PATH] N...
//
// First the servers' own CPU time per pull of 1,000 prompts (gzip included; from
// /proc/PID/task/*/schedstat, in nanoseconds): a first pull, a pull after a change, and a
// pull of an unchanged library. Then for each N: sustained requests per second, p50 and p99
// latency (measured from when each request was due, so queueing counts), whether p99 stayed
// under 100 ms, and the CPU the servers and this load generator used (% of one core).
// --servers K starts K processes on the one database (PostgreSQL) and spreads the load's
// connections over them in turn, as a load balancer would; --server-cpu and --load-cpu pin
// the servers and this generator to those cores, so that the generator never starves them;
// --server PATH measures another build of lanjian-server.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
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

// One connection's requests through libcurl, as the application sends them: kept alive,
// taking gzip (decoded here), the answer's status, body and ETag.
class Connection {
 public:
  struct Answer {
    long status = 0;  // 0: no answer
    std::string body;
    std::string tag;
  };

  explicit Connection(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
    curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Connection::take_body);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Connection::take_header);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { curl_easy_cleanup(handle_); }

  Answer pull(const std::string& session, const std::string& tag) {
    std::vector<std::string> headers = {"Authorization: Bearer " + session};
    if (!tag.empty()) headers.push_back("If-None-Match: " + tag);
    return send(headers, nullptr);
  }

  Answer push(const std::string& session, const std::string& body) {
    return send({"Authorization: Bearer " + session, "Content-Type: application/json"}, &body);
  }

 private:
  Answer send(const std::vector<std::string>& header_lines, const std::string* body) {
    Answer answer;
    curl_slist* headers = nullptr;
    for (const std::string& line : header_lines) headers = curl_slist_append(headers, line.c_str());
    const std::string url = base_ + "/api/prompts/sync";
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &answer.tag);
    if (body) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    }
    if (curl_easy_perform(handle_) == CURLE_OK) {
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    curl_slist_free_all(headers);
    return answer;
  }

  static std::size_t take_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }

  // Keeps the ETag header's value.
  static std::size_t take_header(char* data, std::size_t size, std::size_t count, void* tag) {
    const std::string_view line(data, size * count);
    constexpr std::string_view kName = "etag:";
    if (line.size() > kName.size() &&
        std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      *static_cast<std::string*>(tag) = std::string(value);
    }
    return size * count;
  }

  std::string base_;
  CURL* handle_ = curl_easy_init();
};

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
    if (!storage.add_session(token_hash(session), user, epoch_ms(system_now()))) std::exit(1);
    sessions.push_back(session);
  }
  return sessions;
}

void pin_to(pid_t pid, std::optional<int> cpu) {
  if (!cpu) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(*cpu, &set);
  if (sched_setaffinity(pid, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    std::exit(1);
  }
}

// A loopback port nobody listens on right now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

pid_t start_server(const std::string& program, const std::vector<std::string>& storage_args,
                   int port, std::optional<int> cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    pin_to(0, cpu);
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
  // Another program on the port would answer the probe as well.
  if (waitpid(pid, nullptr, WNOHANG) != 0) {
    std::cerr << "the server did not start\n";
    std::exit(1);
  }
  return pid;
}

// The CPU time every thread of the processes has run, in seconds (nanoseconds underneath).
double cpu_seconds(const std::vector<pid_t>& pids) {
  double total = 0;
  for (const pid_t pid : pids) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
      std::ifstream stat(task.path() / "schedstat");
      unsigned long long ran_ns = 0;
      if (stat >> ran_ns) total += static_cast<double>(ran_ns) / 1e9;
    }
  }
  return total;
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The servers' CPU per pull of one account's library: the first pull, a pull after each
// change (an edit of one prompt, pushed on the side, its own CPU not counted), a pull of an
// unchanged library.
void measure_pulls(int port, const std::vector<pid_t>& servers, const std::string& session) {
  constexpr int kPulls = 200;
  const std::string edited = new_uuid();
  Connection client(port);
  std::size_t bytes = 0;
  std::string tag;
  const auto pull = [&] {
    const Connection::Answer answer = client.pull(session, tag);
    if (answer.status != 200 && answer.status != 304) {
      throw std::runtime_error("a pull failed: " + std::to_string(answer.status));
    }
    if (answer.status == 200) bytes = answer.body.size();
    tag = answer.tag;
    return answer.status;
  };
  double before = cpu_seconds(servers);
  pull();
  const double first = cpu_seconds(servers) - before;

  double changed = 0;
  int unchanged_answers = 0;
  for (int i = 0; i < kPulls; ++i) {
    // Revision i of one prompt: the library stays at its size.
    if (client.push(session, change_body(edited, new_uuid(), i, i)).status != 200) {
      throw std::runtime_error("a push failed");
    }
    before = cpu_seconds(servers);
    if (pull() == 304) ++unchanged_answers;
    changed += cpu_seconds(servers) - before;
  }
  before = cpu_seconds(servers);
  int not_modified = 0;
  for (int i = 0; i < kPulls; ++i) not_modified += pull() == 304 ? 1 : 0;
  const double unchanged = cpu_seconds(servers) - before;
  std::printf(
      "server CPU per pull of %d prompts (%zu bytes decoded): first %.2f ms, "
      "after a change %.2f ms, unchanged %.3f ms (%d of %d answered 304)\n",
      kLibrary, bytes, first * 1000, changed / kPulls * 1000, unchanged / kPulls * 1000,
      not_modified, kPulls);
  if (unchanged_answers > 0) {
    std::printf("  %d pulls after a change were answered 304: the tags are wrong\n",
                unchanged_answers);
  }
}

struct Outcome {
  double rps;
  double p50_ms;
  double p99_ms;
  int failures;
  double server_cpu_percent;
  double load_cpu_percent;
};

Outcome run_load(const std::vector<int>& ports, const std::vector<pid_t>& servers,
                 const std::vector<std::string>& sessions, int devices, double seconds) {
  // Requests per second the devices make: a pull per cycle, a push every kPushEvery cycles.
  const double rate = devices / kCycleSeconds * (1.0 + 1.0 / kPushEvery);
  const int total = std::max(1, static_cast<int>(rate * seconds));
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::vector<double> latencies;
  // Each device's tag of its last pull, as the application keeps it.
  std::vector<std::string> tags(static_cast<std::size_t>(devices));
  std::mutex tags_mutex;
  std::vector<std::thread> clients;
  const double server_before = cpu_seconds(servers);
  const double load_before = own_cpu_seconds();
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Connection client(ports[static_cast<std::size_t>(c) % ports.size()]);
      std::vector<double> mine;
      for (int i = next++; i < total; i = next++) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(i / rate));
        std::this_thread::sleep_until(due);
        const auto device = static_cast<std::size_t>(i % devices);
        const std::string& session = sessions[device % sessions.size()];
        const bool pushes = i % (kPushEvery + 1) == kPushEvery;
        std::string tag;
        if (!pushes) {
          std::lock_guard lock(tags_mutex);
          tag = tags[device];
        }
        const Connection::Answer answer =
            pushes ? client.push(session, change_body(new_uuid(), new_uuid(), 0, i))
                   : client.pull(session, tag);
        if (!pushes && answer.status == 200) {
          std::lock_guard lock(tags_mutex);
          tags[device] = answer.tag;
        }
        if (answer.status != 200 && answer.status != 304) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& client : clients) client.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double server_cpu = cpu_seconds(servers) - server_before;
  const double load_cpu = own_cpu_seconds() - load_before;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * latencies.size()))];
  };
  return Outcome{
      total / elapsed,         at(0.50), at(0.99), failures.load(), server_cpu / elapsed * 100,
      load_cpu / elapsed * 100};
}

int number(const char* text) {
  try {
    return std::stoi(text);
  } catch (const std::exception&) {
    std::cerr << "not a number: " << text << "\n"
              << "usage: server_load [--database URL] [--servers K] [--seconds S] "
                 "[--server-cpu C] [--load-cpu C] [--server PATH] N...\n";
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string database;
  std::string program = LANJIAN_SERVER_PATH;
  double seconds = 10;
  int server_count = 1;
  std::optional<int> server_cpu;
  std::optional<int> load_cpu;
  std::vector<int> device_counts;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    if (word == "--database" && has_value) {
      database = argv[++i];
    } else if (word == "--seconds" && has_value) {
      seconds = number(argv[++i]);
    } else if (word == "--servers" && has_value) {
      server_count = number(argv[++i]);
    } else if (word == "--server-cpu" && has_value) {
      server_cpu = number(argv[++i]);
    } else if (word == "--load-cpu" && has_value) {
      load_cpu = number(argv[++i]);
    } else if (word == "--server" && has_value) {
      program = argv[++i];
    } else {
      device_counts.push_back(number(argv[i]));
    }
  }
  if (device_counts.empty()) device_counts = {1000, 3000, 10000};
  if (server_count > 1 && database.empty()) {
    std::cerr << "--servers needs --database: several servers share one PostgreSQL\n";
    return 2;
  }
  if (!sodium_ready() || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  pin_to(0, load_cpu);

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

  std::vector<int> ports;
  std::vector<pid_t> servers;
  for (int at = 0; at < server_count; ++at) {
    ports.push_back(free_port());
    servers.push_back(start_server(program, storage_args, ports.back(), server_cpu));
  }
  std::printf("%d server process(es) of %s%s\n", server_count, program.c_str(),
              server_cpu ? (" on CPU " + std::to_string(*server_cpu)).c_str() : "");
  if (load_cpu) std::printf("load generator on CPU %d\n", *load_cpu);

  const auto stop_servers = [&] {
    for (const pid_t server : servers) kill(server, SIGTERM);
    for (const pid_t server : servers) {
      int status = 0;
      waitpid(server, &status, 0);
      if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) {
        std::cerr << "server " << server << " died of signal " << WTERMSIG(status) << "\n";
      }
    }
    std::filesystem::remove_all(dir);
  };
  try {
    measure_pulls(ports[0], servers, sessions[0]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    stop_servers();
    return 1;
  }

  std::printf("%8s %10s %10s %10s %8s %10s %12s %s\n", "devices", "req/s", "p50 ms", "p99 ms",
              "failed", "server CPU", "load gen CPU", "p99<100ms");
  for (const int devices : device_counts) {
    const Outcome outcome = run_load(ports, servers, sessions, devices, seconds);
    std::printf("%8d %10.1f %10.1f %10.1f %8d %9.0f%% %11.0f%% %s\n", devices, outcome.rps,
                outcome.p50_ms, outcome.p99_ms, outcome.failures, outcome.server_cpu_percent,
                outcome.load_cpu_percent, outcome.p99_ms < 100 ? "yes" : "no");
    std::fflush(stdout);
  }
  stop_servers();
  return 0;
}
