// The crash campaign's server half: a real lanjian-server killed with SIGKILL at random
// moments while three lanjian-cli devices signed in to one account save and sync, and
// started again on the same address and storage. After every kill the devices sync quietly
// until nothing moves; then every save a device saw acknowledged is in the server's pull (as
// its prompt's body or a later save's, or in the conflict copy the answer made), every device
// holds exactly what the server holds, and the server holds nothing no device saved and no
// saved body twice (as an operation applied twice would leave it).
//
//   server_campaign [--seed N] [--kills N] [--from I] [--pending CHECK]...
//
// The storage is SQLite in a temporary folder, or the PostgreSQL database that
// LANJIAN_TEST_POSTGRES names (tests/server/with-postgres starts one). Each kill is numbered;
// a failure line names the seed and the number. The seed fixes the kill moments, the time
// the server stays down and each device's saves; how the devices' calls interleave with the
// kill is the machine's, so `--seed S --from I --kills 1` meets the same moment of a fresh
// account only roughly.

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <stop_token>
#include <thread>

#include "account_checks.h"
#include "account_device.h"
#include "campaign.h"
#include "server/running_server.h"
#include "server_life.h"
#include "support/temp_dir.h"

namespace lanjian::campaign {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::RunningServer;

constexpr int kDevices = 3;
constexpr int kQuietRounds = 5;

struct Options {
  std::uint64_t seed = 1;
  int kills = 50;
  int from = 0;
  std::set<std::string> pending;  // checks whose findings are reported but do not fail
};

// The failures the helpers shared with the server's tests reported through GoogleTest,
// which this program does not run.
Findings gtest_failures() {
  Findings found;
  const auto& result = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
  for (int at = 0; at < result.total_part_count(); ++at) {
    const auto& part = result.GetTestPartResult(at);
    if (part.failed()) found.push_back(part.message());
  }
  return found;
}

std::vector<std::string> storage_options() {
  if (const char* url = std::getenv("LANJIAN_TEST_POSTGRES")) return {"--database", url};
  return {};
}

class ServerCampaign {
 public:
  explicit ServerCampaign(Options options)
      : options_(std::move(options)),
        root_(dir_.path()),
        server_(root_ / "server", storage_options()),
        cli_{LANJIAN_CLI_PATH, server_.url()},
        life_(LANJIAN_SERVER_PATH, serve_options()) {
    // The shared helper adds its account to the data folder's SQLite storage only.
    if (!storage_options().empty()) {
      life_.add_user(RunningServer::kEmail, RunningServer::kPassword);
    }
    std::string failed;
    try {
      sign_in_devices();
    } catch (const std::exception& failure) {
      failed = failure.what();
    }
    // The shared helpers say what went wrong on the server's side through GoogleTest.
    for (const std::string& reported : gtest_failures()) {
      failed += (failed.empty() ? "" : "; ") + reported;
    }
    if (!failed.empty()) throw std::runtime_error("setting up the account failed: " + failed);
    // From here on the server is the campaign's to kill: stopped as a service manager stops
    // it, then started again on the same address and storage.
    const auto stopped = server_.stop();
    if (stopped.status != 0) {
      throw std::runtime_error("lanjian-server did not stop on SIGTERM: " + stopped.err);
    }
    life_.start();
  }

  int run() {
    const auto started = Clock::now();
    int failed = 0;
    int under_kills = 0;
    for (int number = options_.from; number < options_.from + options_.kills; ++number) {
      const int before = totals().acknowledged;
      Findings findings;
      try {
        findings = kill_once(number);
      } catch (const std::exception& failure) {
        // Without a server nothing further can be checked.
        report({failure.what()}, number, failed);
        return 1;
      }
      under_kills += totals().acknowledged - before;
      const bool quiet = quiet_syncs(findings);
      check_account(quiet, findings);
      report(findings, number, failed);
    }
    for (auto& device : devices_) device->finish();
    if (const auto ended = life_.kill()) report({*ended}, options_.from + options_.kills, failed);

    const Totals all = totals();
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "server crash campaign: " << options_.kills << " server kills, "
              << all.acknowledged << " acknowledged saves checked after every later kill ("
              << under_kills << " acknowledged while the server was being killed, "
              << all.kept_as_copies << " answered with a conflict copy), " << all.prompts
              << " prompts, seed " << options_.seed << ", in " << static_cast<int>(seconds)
              << " s, " << failed << " failures\n  the working rounds' syncs:";
    for (const auto& [ending, count] : all.sync_endings)
      std::cout << " " << count << " " << ending << ";";
    std::cout << std::endl;
    return failed == 0 ? 0 : 1;
  }

 private:
  void sign_in_devices() {
    for (int number = 0; number < kDevices; ++number) {
      devices_.push_back(std::make_unique<AccountDevice>(
          cli_, root_ / ("device-" + std::to_string(number)), number));
      devices_.back()->sign_in(server_);
    }
    session_ = server_.session_for(RunningServer::kEmail);
    if (session_.empty()) throw std::runtime_error("no session for the server's pull");
  }

  // Prints each finding the first time a kill shows it; a loss stays visible after it.
  void report(const Findings& findings, int number, int& failed) {
    for (const std::string& finding : findings) {
      if (!reported_.insert(finding).second) continue;
      const bool pending = is_pending(finding);
      failed += pending ? 0 : 1;
      std::cout << (pending ? "PENDING" : "FAIL") << " server crash seed=" << options_.seed
                << " kill=" << number << ": " << finding << "\n  again: server_campaign --seed "
                << options_.seed << " --from " << number << " --kills 1" << std::endl;
    }
  }

  bool is_pending(const std::string& finding) const {
    for (const std::string& check : options_.pending) {
      if (finding.starts_with(check)) return true;
    }
    return false;
  }

  // The options of the server's every start after the first: its address and storage.
  std::vector<std::string> serve_options() const {
    std::vector<std::string> options = {"--data-dir", (root_ / "server").string(), "--listen",
                                        "127.0.0.1:" + std::to_string(server_.port())};
    for (const std::string& option : storage_options()) options.push_back(option);
    return options;
  }

  struct Totals {
    int acknowledged = 0;
    int kept_as_copies = 0;
    std::map<std::string, int> sync_endings;
    std::size_t prompts = 0;
  };

  Totals totals() const {
    Totals sum;
    for (const auto& device : devices_) {
      sum.acknowledged += device->acknowledgements();
      sum.kept_as_copies += device->kept_as_copies();
      for (const auto& [ending, count] : device->sync_endings()) sum.sync_endings[ending] += count;
      sum.prompts += device->prompts().size();
    }
    return sum;
  }

  // The devices work while the server is killed at a seeded moment, stays down for a seeded
  // while, and serves again; they go on a little against the new process before they stop.
  Findings kill_once(int number) {
    std::mt19937_64 random(options_.seed * 1000003u + static_cast<std::uint64_t>(number));
    const auto until_kill = milliseconds(std::uniform_int_distribution<int>(0, 800)(random));
    const auto down = milliseconds(std::uniform_int_distribution<int>(0, 300)(random));
    const auto after = milliseconds(std::uniform_int_distribution<int>(100, 400)(random));

    // One list per device thread, and the last for this one.
    std::vector<Findings> found(devices_.size() + 1);
    {
      std::vector<std::jthread> working;
      for (std::size_t at = 0; at < devices_.size(); ++at) {
        const std::uint64_t device_seed = random();
        working.emplace_back([this, at, device_seed, &found](std::stop_token stop) {
          std::mt19937_64 device_random(device_seed);
          try {
            while (!stop.stop_requested()) {
              devices_[at]->work_round(device_random, found[at]);
              // A pause far shorter than a person's: the rounds still meet the server in
              // every state, without spinning while it is down.
              std::this_thread::sleep_for(milliseconds(device_random() % 20));
            }
          } catch (const std::exception& failure) {
            found[at].push_back(failure.what());
          }
        });
      }
      std::this_thread::sleep_for(until_kill);
      if (const auto ended = life_.kill()) found.back().push_back(*ended);
      std::this_thread::sleep_for(down);
      life_.start();
      std::this_thread::sleep_for(after);
    }
    Findings findings;
    for (const Findings& of_device : found) {
      findings.insert(findings.end(), of_device.begin(), of_device.end());
    }
    return findings;
  }

  // Rounds of syncs on every device until a round changes nothing anywhere; whether they
  // all succeeded, and so left each device's entries in `last_entries_`.
  bool quiet_syncs(Findings& findings) {
    last_entries_.assign(devices_.size(), json());
    for (int round = 0; round < kQuietRounds; ++round) {
      bool moved = false;
      for (std::size_t at = 0; at < devices_.size(); ++at) {
        const json answer = devices_[at]->sync();
        if (!answer.contains("result") || answer["result"]["status"] != "synced") {
          findings.push_back("quiet sync of " + devices_[at]->name() + ": " + answer.dump());
          return false;
        }
        moved = moved || answer["result"]["entries"] != last_entries_[at];
        last_entries_[at] = answer["result"]["entries"];
      }
      if (!moved) return true;
    }
    findings.push_back("the devices still change after " + std::to_string(kQuietRounds) +
                       " rounds of quiet syncs");
    return true;
  }

  std::optional<json> server_pull(Findings& findings) {
    httplib::Client client = server_.client();
    const auto pulled = client.Get("/api/prompts/sync", {{"Authorization", "Bearer " + session_}});
    if (!pulled || pulled->status != 200) {
      findings.push_back("the server's pull failed: " +
                         (pulled ? std::to_string(pulled->status) + " " + pulled->body
                                 : httplib::to_string(pulled.error())));
      return std::nullopt;
    }
    const json library = json::parse(pulled->body, nullptr, false);
    if (library.is_discarded() || !library.contains("changes")) {
      findings.push_back("the server's pull is not a library: " + pulled->body);
      return std::nullopt;
    }
    return library;
  }

  void check_account(bool compare_devices, Findings& findings) {
    for (auto& device : devices_) device->note_acknowledgements(findings);
    const auto library = server_pull(findings);
    if (!library) return;
    const auto on_server = by_id((*library)["changes"]);
    std::map<std::string, const MadePrompt*> made;
    for (const auto& device : devices_) {
      for (const auto& [id, prompt] : device->prompts()) {
        made[id] = &prompt;
        expect_acknowledged_present(device->name(), id, prompt, on_server, findings);
      }
    }
    expect_only_what_devices_made(made, on_server, findings);
    for (std::size_t at = 0; compare_devices && at < devices_.size(); ++at) {
      expect_equal_to_server(devices_[at]->name(), by_id(last_entries_[at]), on_server, findings);
    }
  }

  Options options_;
  testing::TempDir dir_;  // first in, last out: every process is gone before it is removed
  fs::path root_;
  RunningServer server_;
  Cli cli_;
  std::vector<std::unique_ptr<AccountDevice>> devices_;
  std::string session_;
  ServerLife life_;
  std::vector<json> last_entries_;
  std::set<std::string> reported_;
};

template <typename Number>
Number whole_number(std::string_view option, const std::string& text) {
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw std::runtime_error(std::string(option) + " needs a whole number, not " + text);
  }
  return value;
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) throw std::runtime_error(std::string(name) + " needs a value");
    const std::string value = argv[i + 1];
    if (name == "--seed")
      options.seed = whole_number<std::uint64_t>(name, value);
    else if (name == "--kills")
      options.kills = whole_number<int>(name, value);
    else if (name == "--from")
      options.from = whole_number<int>(name, value);
    else if (name == "--pending")
      options.pending.insert(value);
    else
      throw std::runtime_error("unknown option " + std::string(name));
  }
  return options;
}

}  // namespace
}  // namespace lanjian::campaign

int main(int argc, char** argv) {
  try {
    return lanjian::campaign::ServerCampaign(lanjian::campaign::read_options(argc, argv)).run();
  } catch (const std::exception& failure) {
    std::cerr << "server_campaign: " << failure.what() << std::endl;
    return 2;
  }
}
