// The crash campaign: lanjian-cli killed with SIGKILL at random moments while it saves,
// restores, backs up, syncs with a service and signs out. After every kill: the database
// passes its integrity check, every save that was answered is in it, every folder carrying a
// backup's name is a complete backup, and the next call is answered.
//
//   crash_campaign --cli PATH [--seed N] [--kills N] [--from I] [--pending CHECK]...
//
// Each kill is numbered; a failure line names the seed and the number, and
// `--seed S --from I --kills 1` runs that kill again at the same moment of the same script.

#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "account/fake_service.h"
#include "base/form_urlencoded.h"
#include "campaign.h"

namespace lanjian::campaign {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeService;

struct Options {
  std::string cli;
  std::uint64_t seed = 1;
  int kills = 300;
  int from = 0;
  // Matched by prefix against each finding, e.g. "backup-folders" covers every backup folder
  // finding of a kill.
  std::set<std::string> pending;  // checks whose findings are reported but do not fail
};

// What one run of a scenario sends, and what its answers acknowledge.
struct Script {
  // Newline-separated request lines, written to the session in one go so the kill can land between
  // any two calls.
  std::string lines;
  // Answers that acknowledge saves: the call's id and the titles it stored.
  std::map<std::string, std::vector<std::string>> saves;
};

struct Scenario {
  std::string name;
  bool signed_in;
  // Takes a tag so every kill stores titles of its own, e.g. tag "k7" gives "k7-s0" to "k7-s39",
  // never clashing with the baseline's titles.
  Script (*script)(const std::string& tag);
};

// Records the call id with its title: an answer carrying a result to this id proves the title must
// survive the kill.
void add_save(Script& script, const std::string& id, const std::string& title) {
  script.lines += request(id, "save", new_prompt(title));
  script.saves[id] = {title};
}

Script saves(const std::string& tag) {
  Script script;
  for (int k = 0; k < 40; ++k) {
    add_save(script, "save-" + std::to_string(k), tag + "-s" + std::to_string(k));
  }
  return script;
}

// Two thousand prompts in one import call, between two single saves, so a kill can land before,
// inside or after the bulk write.
Script restores(const std::string& tag) {
  Script script;
  json prompts = json::array();
  std::vector<std::string> titles;
  for (int k = 0; k < 2000; ++k) {
    titles.push_back(tag + "-r" + std::to_string(k));
    prompts.push_back({{"body", "恢复的正文 " + std::to_string(k)},
                       {"conflict_of", nullptr},
                       {"created_at", "2026-01-01T00:00:00.000Z"},
                       {"deleted_at", nullptr},
                       {"id", tag + "-id-" + std::to_string(k)},
                       {"last_used_at", nullptr},
                       {"purged_at", nullptr},
                       {"revision", 0},
                       {"tags", {"恢复"}},
                       {"title", titles.back()},
                       {"updated_at", "2026-01-01T00:00:00.000Z"}});
  }
  add_save(script, "save-before", tag + "-before");
  script.lines += request("import", "import",
                          {{"format", "tavrin-vault"}, {"version", 1}, {"prompts", prompts}});
  // One answer acknowledges all 2000 titles at once, so a kill after it must find every one of
  // them stored.
  script.saves["import"] = titles;
  add_save(script, "save-after", tag + "-after");
  return script;
}

// Each round saves, backs up and snapshots, so kills often land while a backup folder is being
// written.
Script backups(const std::string& tag) {
  Script script;
  for (int k = 0; k < 8; ++k) {
    add_save(script, "save-" + std::to_string(k), tag + "-b" + std::to_string(k));
    script.lines += request("backup-" + std::to_string(k), "backup");
    script.lines += request("snapshot-" + std::to_string(k), "snapshot");
  }
  script.lines += request("before-update", "before-update");
  return script;
}

Script syncs(const std::string& tag) {
  Script script;
  for (int k = 0; k < 6; ++k) {
    add_save(script, "save-" + std::to_string(k), tag + "-y" + std::to_string(k));
    script.lines += request("sync-" + std::to_string(k), "sync");
  }
  return script;
}

// The last four saves come after the sign-out call; their titles must still be stored, since the
// checks read entries of every owner.
Script sign_outs(const std::string& tag) {
  Script script;
  for (int k = 0; k < 4; ++k)
    add_save(script, "save-" + std::to_string(k), tag + "-o" + std::to_string(k));
  script.lines += request("sync", "sync");
  script.lines += request("logout", "logout", {{"clear", false}});
  for (int k = 4; k < 8; ++k)
    add_save(script, "save-" + std::to_string(k), tag + "-o" + std::to_string(k));
  return script;
}

// The order matters: kill number N runs the scenario at N modulo 5, and the signed_in flag picks
// which baseline it starts from.
const std::vector<Scenario> kScenarios = {
    {"saves", false, saves}, {"restores", false, restores}, {"backups", false, backups},
    {"sync", true, syncs},   {"sign-out", true, sign_outs},
};

class Campaign {
 public:
  explicit Campaign(Options options) : options_(std::move(options)) {
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable string; the
    // destructor removes the whole tree.
    std::string pattern = (fs::temp_directory_path() / "lanjian-crash-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // The fake service acknowledges every pushed change, pulls nothing, and answers the sign-in
    // exchange with a user and a session cookie, so syncs and sign-outs reach a service that
    // always agrees.
    service_.on("POST /api/prompts/sync", testing::acknowledge_every_change);
    service_.on("GET /api/prompts/sync", testing::empty_pull);
    service_.on("POST /api/auth/logout",
                [](const testing::Seen&) { return testing::json_reply("{}"); });
    service_.on("POST /api/auth/client-exchange", [](const testing::Seen&) {
      testing::Reply reply =
          testing::json_reply(R"({"user":{"id":"acc-crash","email":"crash@example.com"}})");
      reply.headers = {{"Set-Cookie", "tavrin_session=tok-crash; Path=/; HttpOnly"}};
      return reply;
    });
    cli_ = Cli{options_.cli, service_.url()};
  }
  ~Campaign() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  int run() {
    prepare_baselines();
    const auto started = Clock::now();
    // Every scenario is timed before any kill; durations_.at below throws if one was skipped.
    for (const Scenario& scenario : kScenarios) calibrate(scenario);
    int failed = 0;
    std::map<std::string, int> kills;
    for (int number = options_.from; number < options_.from + options_.kills; ++number) {
      const Scenario& scenario = kScenarios[static_cast<std::size_t>(number) % kScenarios.size()];
      std::mt19937_64 random(options_.seed * 1000003u + static_cast<std::uint64_t>(number));
      const auto span = durations_.at(scenario.name);
      // Delays run up to 110% of the timed script, e.g. 0 to 220000 µs for a 200000 µs span, so
      // some kills land after the script has likely ended.
      const auto delay = std::chrono::microseconds(
          std::uniform_int_distribution<std::int64_t>(0, span.count() * 11 / 10)(random));
      const Findings findings = kill_once(scenario, number, delay);
      ++kills[scenario.name];
      for (const std::string& finding : findings) {
        const bool pending = is_pending(finding);
        // Pending findings are printed with the same line to run again, but only the others count
        // toward the exit status.
        failed += pending ? 0 : 1;
        std::cout << (pending ? "PENDING" : "FAIL") << " crash seed=" << options_.seed
                  << " kill=" << number << " scenario=" << scenario.name
                  << " delay_us=" << delay.count() << ": " << finding << "\n  again: "
                  << "crash_campaign --cli " << options_.cli << " --seed " << options_.seed
                  << " --from " << number << " --kills 1" << std::endl;
      }
    }
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "crash campaign: " << options_.kills << " kills (";
    for (const auto& [name, count] : kills) std::cout << name << " " << count << ", ";
    std::cout << "seed " << options_.seed << ") in " << static_cast<int>(seconds) << " s, "
              << failed << " failures" << std::endl;
    // Exit 1 when any failure was not pending; main turns a setup error into exit 2.
    return failed == 0 ? 0 : 1;
  }

 private:
  bool is_pending(const std::string& finding) const {
    for (const std::string& check : options_.pending) {
      if (finding.starts_with(check)) return true;
    }
    return false;
  }

  // Two fixed baselines, copied afresh before each calibration and each kill so no run sees
  // another's writes.
  fs::path baseline(bool signed_in) const { return root_ / (signed_in ? "account" : "guest"); }

  // A library of 20 answered saves and a backup; the account's also signed in and synced.
  void prepare_baselines() {
    for (const bool signed_in : {false, true}) {
      const fs::path data = baseline(signed_in);
      Process session = cli_.session(data);
      if (signed_in) sign_in(session);
      for (int k = 0; k < 20; ++k) {
        const std::string title =
            std::string(signed_in ? "acct" : "guest") + "-base-" + std::to_string(k);
        // The request id is the integer k; answer_to compares ids as JSON, so the answer's integer
        // id matches.
        session.write(request(k, "save", new_prompt(title)));
        // Any error here throws, ending the campaign with exit 2 instead of blaming a kill.
        require(answer_to(session, k), "baseline save");
        baseline_titles_[signed_in].insert(title);
      }
      session.write(request("b", "backup"));
      require(answer_to(session, "b"), "baseline backup");
      if (signed_in) {
        session.write(request("y", "sync"));
        require(answer_to(session, "y"), "baseline sync");
      }
      session.finish();
    }
  }

  static void sign_in(Process& session) {
    const std::string page = sign_in_page(session);
    // Takes the "return" parameter of the sign-in page's query and hands it back with a token,
    // standing for the browser's redirect.
    const std::string link = form_decode(page.substr(page.find('?') + 1)).at("return");
    open_link(session, link + "&token=one-time");
  }

  // How long the scenario's whole script takes here, so kills land anywhere in it.
  void calibrate(const Scenario& scenario) {
    const fs::path data = root_ / "calibration";
    copy_tree(baseline(scenario.signed_in), data);
    const Script script = scenario.script("calibration");
    const auto started = Clock::now();
    Process session = cli_.session(data);
    // The session's whole run, from the first write to finish, is what later delays are drawn
    // against.
    session.write(script.lines);
    session.finish();
    durations_[scenario.name] =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  }

  Findings kill_once(const Scenario& scenario, int number, std::chrono::microseconds delay) {
    const fs::path data = root_ / "run";
    copy_tree(baseline(scenario.signed_in), data);
    const std::string tag = "k" + std::to_string(number);
    const Script script = scenario.script(tag);
    // Baseline saves were answered before the copy, so they must survive every kill.
    std::set<std::string> acknowledged = baseline_titles_[scenario.signed_in];

    const auto deadline = Clock::now() + delay;
    Process session = cli_.session(data);
    session.write(script.lines);
    while (true) {
      // Reads answers only until the deadline; a timeout on read_line just rechecks the time left.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      const auto line = session.read_line(left);
      if (!line) continue;
      const json answer = json::parse(*line, nullptr, false);
      // Events, errors and unreadable lines acknowledge nothing; only a result to a known save or
      // import id does.
      if (!answer.contains("result") || !answer["id"].is_string()) continue;
      if (const auto saved = script.saves.find(answer["id"]); saved != script.saves.end()) {
        acknowledged.insert(saved->second.begin(), saved->second.end());
      }
    }
    ::kill(session.pid(), SIGKILL);
    session.finish();

    Findings findings;
    expect_titles(data / "vault.sqlite3", acknowledged, findings);
    Findings folders;
    expect_complete_backups(data / "backups", folders);
    // The prefix lets --pending pick out backup folder findings.
    for (const std::string& found : folders) findings.push_back("backup-folders: " + found);
    // A fresh session with no kill must still answer with a result, showing the data left behind
    // does not block the next user action.
    const auto next = call_once(cli_, data, "snapshot");
    if (!next || !next->contains("result")) {
      findings.push_back("next call: " + (next ? next->dump() : std::string("no answer")));
    }
    return findings;
  }

  Options options_;
  fs::path root_;
  FakeService service_;
  Cli cli_;
  std::map<bool, std::set<std::string>> baseline_titles_;
  std::map<std::string, std::chrono::microseconds> durations_;
};

Options read_options(int argc, char** argv) {
  Options options;
  // Arguments come in name and value pairs; an unknown name throws, ending the run with exit 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--cli")
      options.cli = value;
    else if (name == "--seed")
      options.seed = std::stoull(value);
    else if (name == "--kills")
      options.kills = std::stoi(value);
    else if (name == "--from")
      options.from = std::stoi(value);
    else if (name == "--pending")
      options.pending.insert(value);
    else
      throw std::runtime_error("unknown option " + std::string(name));
  }
  if (options.cli.empty()) throw std::runtime_error("--cli PATH is required");
  return options;
}

}  // namespace
}  // namespace lanjian::campaign

int main(int argc, char** argv) {
  try {
    return lanjian::campaign::Campaign(lanjian::campaign::read_options(argc, argv)).run();
  } catch (const std::exception& failure) {
    std::cerr << "crash_campaign: " << failure.what() << std::endl;
    return 2;
  }
}
