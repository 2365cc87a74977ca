// Parallel sign-ins and sign-ups against a real lanjian-server, through its page and form as
// a browser posts them, measured from outside so that any build of the server can be compared
// (an older one included):
//
//   build/bench/sign_in_load [--server PATH] [--runs N]
//
// 1. A burst of 16 guesses at one account from one address, the right password sent 16th (50 ms
//    after the others, inside the ~100 ms of one check):
//    how many were checked (401 wrong, 303 signed in) and how many refused (429, 503).
// 2. 16 and 30 parallel right sign-ins (three accounts, an address each) and 30 parallel
//    sign-ups (an address each): the answers, the server's resident memory before and at its
//    peak, and the password checks that ran at once, read off the peak (each argon2id check
//    holds 64 MiB).
// 3. 30 parallel sign-ups from one address: how many made an account.
//
// Each scenario gets a fresh server and data folder; the server trusts X-Forwarded-For, which
// names each request's address.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "a long password";
constexpr double kArgonMiB = 64;
const std::string kReturn = "tavrin://auth?state=" + std::string(64, 'a');
const std::string kPage = "/login/?return=tavrin%3A%2F%2Fauth%3Fstate%3D" + std::string(64, 'a');

std::string shell_quoted(const std::string& word) {
  return "'" + word + "'";
}

// A loopback port nobody listens on right now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// A lanjian-server with its own data folder and accounts, until the object ends.
class Server {
 public:
  Server(std::string program, const std::vector<std::string>& emails, bool allow_signup)
      : program_(std::move(program)),
        port_(free_port()),
        dir_(std::filesystem::temp_directory_path() /
             ("lanjian-sign-in-load-" + std::to_string(getpid()) + "-" +
              std::to_string(++started_))) {
    std::filesystem::create_directories(dir_);
    for (const std::string& email : emails) {
      const std::string command = "printf '%s\\n' " + shell_quoted(kPassword) + " | " +
                                  shell_quoted(program_) + " --data-dir " +
                                  shell_quoted(dir_.string()) + " user add " + shell_quoted(email) +
                                  " >/dev/null";
      if (std::system(command.c_str()) != 0) {
        std::cerr << "cannot add " << email << "\n";
        std::exit(1);
      }
    }
    std::vector<std::string> words = {program_,
                                      "--data-dir",
                                      dir_.string(),
                                      "--listen",
                                      "127.0.0.1:" + std::to_string(port_),
                                      "--threads",
                                      "32",
                                      "--trust-forwarded-for"};
    if (allow_signup) words.emplace_back("--allow-signup");
    words.emplace_back("serve");
    std::cout.flush();  // else the child's stdout would print it again
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execv(program_.c_str(), argv.data());
      _exit(127);
    }
    httplib::Client probe("127.0.0.1", port_);
    for (int i = 0; i < 400 && !probe.Get("/style.css"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  [[nodiscard]] int port() const { return port_; }

  // A line of /proc/PID/status in MiB ("VmRSS", "VmHWM").
  [[nodiscard]] double memory_mib(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
  }

 private:
  static inline int started_ = 0;
  std::string program_;
  int port_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

struct Post {
  std::string email;
  std::string password;
  std::string address;
  bool signup = false;
};

// What a browser sends: the page (for its CSRF cookie and field), then the form.
struct Prepared {
  httplib::Headers headers;
  httplib::Params form;
};

std::string cookie_of(const httplib::Result& page) {
  const std::string set = page->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

std::string field_of(const std::string& html, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const auto at = html.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

Prepared prepare(const Server& server, const Post& post) {
  httplib::Client browser("127.0.0.1", server.port());
  const auto page = browser.Get(kPage, {{"X-Forwarded-For", post.address}});
  if (!page || page->status != 200) {
    std::cerr << "the sign-in page did not answer\n";
    std::exit(1);
  }
  Prepared prepared{{{"Cookie", cookie_of(page)}, {"X-Forwarded-For", post.address}},
                    {{"email", post.email},
                     {"password", post.password},
                     {"return", kReturn},
                     {"csrf", field_of(page->body, "csrf")}}};
  if (post.signup) prepared.form.emplace("signup", "1");
  return prepared;
}

struct Burst {
  std::vector<int> statuses;             // in the order of the posts; -1 for no answer
  std::map<std::string, int> no_answer;  // why not, for those with none
  double rss_before_mib;
  double peak_mib;
  double seconds;

  [[nodiscard]] std::map<int, int> counted() const {
    std::map<int, int> counts;
    for (int status : statuses) ++counts[status];
    return counts;
  }
  [[nodiscard]] std::string summary() const {
    std::string text;
    for (const auto& [status, count] : counted()) {
      text += (text.empty() ? "" : ", ") + std::to_string(count) + "×" + std::to_string(status);
    }
    for (const auto& [why, count] : no_answer) text += ", " + std::to_string(count) + "×" + why;
    return text;
  }
  // The password checks that held their 64 MiB at once, read off the peak.
  [[nodiscard]] double checks_at_once() const { return (peak_mib - rss_before_mib) / kArgonMiB; }
};

// Every post at once (their pages fetched first), the server's memory sampled meanwhile.
Burst burst(const Server& server, const std::vector<Post>& posts) {
  std::vector<Prepared> prepared;
  for (const Post& post : posts) prepared.push_back(prepare(server, post));
  Burst result{std::vector<int>(posts.size(), -1), {}, server.memory_mib("VmRSS"), 0, 0};
  std::mutex no_answer_mutex;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      result.peak_mib = std::max(result.peak_mib, server.memory_mib("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::latch start(static_cast<std::ptrdiff_t>(posts.size()));
  std::vector<std::thread> threads;
  const auto began = Clock::now();
  for (std::size_t at = 0; at < posts.size(); ++at) {
    threads.emplace_back([&, at] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(60, 0);
      start.arrive_and_wait();
      // The last post leaves 50 ms after the others: well inside one password check (~100 ms),
      // after the others have reached the server.
      if (at + 1 == posts.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto answer = client.Post("/login/", prepared[at].headers, prepared[at].form);
      result.statuses[at] = answer ? answer->status : -1;
      if (!answer) {
        std::lock_guard lock(no_answer_mutex);
        ++result.no_answer[httplib::to_string(answer.error())];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  done = true;
  sampler.join();
  return result;
}

void guesses(const std::string& program, int runs) {
  std::cout << "1. 16 parallel guesses at one account from one address, the right one 16th\n";
  for (int run = 1; run <= runs; ++run) {
    const Server server(program, {"owner@example.com"}, false);
    std::vector<Post> posts;
    for (int i = 0; i < 15; ++i) {
      posts.push_back({"owner@example.com", "wrong guess " + std::to_string(i), "203.0.113.7"});
    }
    posts.push_back({"owner@example.com", kPassword, "203.0.113.7"});
    const Burst answered = burst(server, posts);
    const auto counts = answered.counted();
    const int checked =
        (counts.contains(401) ? counts.at(401) : 0) + (counts.contains(303) ? counts.at(303) : 0);
    std::cout << "   run " << run << ": checked by argon2 " << checked << " of 16 ("
              << answered.summary() << "); the right 16th "
              << (answered.statuses.back() == 303 ? "SIGNED IN" : "refused") << " ("
              << answered.statuses.back() << ")\n";
  }
}

void memory(const std::string& program) {
  std::cout << "2. parallel right sign-ins and sign-ups, each from its own address\n";
  const std::vector<std::string> accounts = {"a@example.com", "b@example.com", "c@example.com"};
  for (const int parallel : {16, 30}) {
    const Server server(program, accounts, false);
    std::vector<Post> posts;
    for (int i = 0; i < parallel; ++i) {
      posts.push_back({accounts[static_cast<std::size_t>(i) % accounts.size()], kPassword,
                       "10.1.0." + std::to_string(i + 1)});
    }
    const Burst answered = burst(server, posts);
    std::printf(
        "   %d sign-ins: %s in %.2f s; RSS %.0f MiB before, peak %.0f MiB: ~%.1f checks at once\n",
        parallel, answered.summary().c_str(), answered.seconds, answered.rss_before_mib,
        answered.peak_mib, answered.checks_at_once());
  }
  const Server server(program, {}, true);
  std::vector<Post> posts;
  for (int i = 0; i < 30; ++i) {
    posts.push_back({"new" + std::to_string(i) + "@example.com", kPassword,
                     "10.2.0." + std::to_string(i + 1), true});
  }
  const Burst answered = burst(server, posts);
  std::printf(
      "   30 sign-ups: %s in %.2f s; RSS %.0f MiB before, peak %.0f MiB: ~%.1f checks at once\n",
      answered.summary().c_str(), answered.seconds, answered.rss_before_mib, answered.peak_mib,
      answered.checks_at_once());
}

void sign_ups_from_one_address(const std::string& program) {
  const Server server(program, {}, true);
  std::vector<Post> posts;
  for (int i = 0; i < 30; ++i) {
    posts.push_back({"one" + std::to_string(i) + "@example.com", kPassword, "198.51.100.9", true});
  }
  const Burst answered = burst(server, posts);
  const auto counts = answered.counted();
  std::cout << "3. 30 parallel sign-ups from one address: "
            << (counts.contains(303) ? counts.at(303) : 0) << " made an account ("
            << answered.summary() << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = LANJIAN_SERVER_PATH;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--server" && i + 1 < argc) {
      program = argv[++i];
    } else if (word == "--runs" && i + 1 < argc) {
      runs = std::stoi(argv[++i]);
    } else {
      std::cerr << "usage: sign_in_load [--server PATH] [--runs N]\n";
      return 2;
    }
  }
  std::cout << "server: " << program << "\n";
  guesses(program, runs);
  memory(program);
  sign_ups_from_one_address(program);
  return 0;
}
