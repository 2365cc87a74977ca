// The fault campaign: lanjian-cli with a shim (fault_shim.c) that fails the N-th write,
// fsync, rename, open, mkdir, unlink or thread start with EIO or ENOSPC, across every path
// that writes: save, backup, export, import, before-update, settings. After every run: a
// call answered with success really wrote what it claims, the data from before is intact,
// and the next call, without faults, works.
//
//   fault_campaign --cli PATH --shim PATH [--seed N] [--per-family K] [--pending CHECK]...
//
// --per-family 0 tries every N the call makes; K tries K of them, chosen by the seed.

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <random>

#include "campaign.h"

namespace lanjian::campaign {
namespace {

// Defaults: seed 1 and at most six fault positions per family. Findings that start with any string
// in pending are printed as PENDING and do not count as failures.
struct Options {
  std::string cli;
  std::string shim;
  std::uint64_t seed = 1;
  int per_family = 6;
  std::set<std::string> pending;
};

struct Paths {
  fs::path data;
  // Every run gets a fresh pair of these, made by fresh_paths from a copy of the baseline.
  fs::path out;  // outside the data directory: exports, chosen backup folders
};

// One write path: the lines that make the call, and what its success must have written.
struct WritePath {
  std::string name;
  // Returns the request text written to the CLI session's input. verify runs only when the call
  // answered with a result, and it adds one finding per broken claim.
  std::function<std::string(const Paths&)> lines;
  std::function<void(const Paths&, const json& result, Findings&)> verify;
};

// Ten titles, base-0 to base-9. prepare_baseline saves them, and every run expects them still in
// the vault and in backups and exports.
constexpr int kBaselinePrompts = 10;
std::set<std::string> baseline_titles() {
  std::set<std::string> titles;
  for (int k = 0; k < kBaselinePrompts; ++k) titles.insert("base-" + std::to_string(k));
  return titles;
}

// Fifty prompts titled imported-0 to imported-49. The import check builds the same fifty titles,
// so the two counts must change together.
json restore_payload() {
  json prompts = json::array();
  for (int k = 0; k < 50; ++k) {
    prompts.push_back({{"body", "正文"},
                       {"conflict_of", nullptr},
                       {"created_at", "2026-01-01T00:00:00.000Z"},
                       {"deleted_at", nullptr},
                       {"id", "imported-" + std::to_string(k)},
                       {"last_used_at", nullptr},
                       {"purged_at", nullptr},
                       {"revision", 0},
                       {"tags", json::array()},
                       {"title", "imported-" + std::to_string(k)},
                       {"updated_at", "2026-01-01T00:00:00.000Z"}});
  }
  return {{"format", "tavrin-vault"}, {"version", 1}, {"prompts", prompts}};
}

// A backup the call reports must be complete and hold the library's titles.
void expect_backup_of_library(const fs::path& folder, Findings& findings) {
  // If incomplete_backup returns a value, it names what the folder lacks, and the title check is
  // skipped.
  if (const auto missing = incomplete_backup(folder)) {
    findings.push_back("false success: backup " + folder.string() + ": " + *missing);
    return;
  }
  const std::string text = read_text(folder / "restore.json");
  for (const std::string& title : baseline_titles()) {
    // A plain substring search of restore.json. It stops at the first missing title, so a backup
    // yields at most one finding.
    if (text.find(title) == std::string::npos) {
      findings.push_back("false success: backup lacks " + title);
      return;
    }
  }
}

std::optional<fs::path> newest_backup(const fs::path& root) {
  auto folders = backup_folders(root);
  if (folders.empty()) return std::nullopt;
  // The folder that compares greatest as a path is the one taken as newest.
  return *std::max_element(folders.begin(), folders.end());
}

const std::vector<WritePath> kWritePaths = {
    {"save", [](const Paths&) { return request("call", "save", new_prompt("fault-saved")); },
     [](const Paths& paths, const json&, Findings& findings) {
       expect_titles(paths.data / "vault.sqlite3", {"fault-saved"}, findings);
     }},
    {"backup", [](const Paths&) { return request("call", "backup"); },
     [](const Paths&, const json& result, Findings& findings) {
       // A result without "path" gives an empty path, so incomplete_backup reports that folder
       // rather than the check passing silently.
       expect_backup_of_library(result.value("path", ""), findings);
     }},
    {"export",
     [](const Paths& paths) {
       // A line with id "dialog" naming a file under out comes before the call. verify reads that
       // same file, so the two must name the same path.
       return json({{"id", "dialog"}, {"dialog", (paths.out / "export.md").string()}}).dump() +
              "\n" + request("call", "export", {{"ids", json::array()}, {"format", "md"}});
     },
     [](const Paths& paths, const json& result, Findings& findings) {
       // Only an exact {"saved": true} counts. Any other answer, even with extra fields, is a
       // finding, and the file is not read.
       if (result != json({{"saved", true}}))
         return findings.push_back("export not saved: " + result.dump());
       const std::string text = read_text(paths.out / "export.md");
       for (const std::string& title : baseline_titles()) {
         if (text.find(title) == std::string::npos) {
           return findings.push_back("false success: export lacks " + title);
         }
       }
     }},
    {"import", [](const Paths&) { return request("call", "import", restore_payload()); },
     [](const Paths& paths, const json&, Findings& findings) {
       std::set<std::string> imported;
       for (int k = 0; k < 50; ++k) imported.insert("imported-" + std::to_string(k));
       expect_titles(paths.data / "vault.sqlite3", imported, findings);
     }},
    {"before-update", [](const Paths&) { return request("call", "before-update"); },
     [](const Paths& paths, const json&, Findings& findings) {
       // Looks under the whole backups root, while inject checks the baseline backup under
       // backups/guest.
       const auto folder = newest_backup(paths.data / "backups");
       if (!folder) return findings.push_back("false success: before-update wrote no backup");
       expect_backup_of_library(*folder, findings);
       // The copy's findings are gathered apart so that each one can be marked as coming from the
       // update copy.
       Findings copy;
       expect_titles(paths.data / "vault-before-update.sqlite3", baseline_titles(), copy);
       for (const auto& found : copy) findings.push_back("false success: update copy: " + found);
     }},
    {"settings",
     [](const Paths& paths) {
       return request("call", "settings",
                      {{"tray", false},
                       {"update_mode", "manual"},
                       {"backup", true},
                       {"backup_dir", (paths.out / "chosen").string()},
                       {"theme", "dark"},
                       {"locale", "en"}});
     },
     [](const Paths&, const json& result, Findings& findings) {
       // The snapshot the call answers is read back from the store after the write.
       const json settings = result.value("settings", json());
       // A missing field reads as "", so an answer without theme or update_mode also counts as not
       // stored.
       if (settings.value("theme", "") != "dark" || settings.value("update_mode", "") != "manual") {
         findings.push_back("false success: settings answered but not stored: " + settings.dump());
       }
     }},
};

// Each name is passed as LANJIAN_FAULT_CALL, so it must match a family the shim recognises.
const std::vector<std::string> kFamilies = {"write", "fsync",  "rename",        "open",
                                            "mkdir", "unlink", "pthread_create"};
// run picks the error by nth modulo 2. For example, nth 3 gives index 1 (ENOSPC), and nth 4 gives
// EIO.
const std::vector<std::pair<std::string, int>> kErrors = {{"EIO", EIO}, {"ENOSPC", ENOSPC}};

class Campaign {
 public:
  explicit Campaign(Options options) : options_(std::move(options)), cli_{options_.cli, "", true} {
    std::string pattern = (fs::temp_directory_path() / "lanjian-fault-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern then holds the created
    // directory's name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~Campaign() {
    std::error_code ignored;
    // Removes the baseline, the run copies and the report. Errors are ignored so that the
    // destructor never throws.
    fs::remove_all(root_, ignored);
  }

  int run() {
    // Must come first, because count_calls and inject both copy the baseline folder.
    prepare_baseline();
    const auto started = std::chrono::steady_clock::now();
    std::mt19937_64 random(options_.seed);
    int runs = 0, fired = 0, failures = 0, errors_answered = 0, successes = 0;
    for (const WritePath& path : kWritePaths) {
      for (const std::string& family : kFamilies) {
        // Counted with N 0, so nothing fails. A count of 0 leaves this family without runs.
        const long calls = count_calls(path, family);
        std::vector<long> nths;
        for (long n = 1; n <= calls; ++n) nths.push_back(n);
        // With 20 calls and K 6, the shuffle keeps 6 distinct N out of 1..20. One generator serves
        // every path and family, so the choice depends on the seed and on this loop's order.
        if (options_.per_family > 0 &&
            nths.size() > static_cast<std::size_t>(options_.per_family)) {
          std::shuffle(nths.begin(), nths.end(), random);
          nths.resize(static_cast<std::size_t>(options_.per_family));
        }
        for (const long nth : nths) {
          const auto& [error_name, error_number] =
              kErrors[static_cast<std::size_t>(nth) % kErrors.size()];
          const Outcome outcome = inject(path, family, nth, error_number);
          ++runs;
          fired += outcome.fired ? 1 : 0;
          successes += outcome.succeeded ? 1 : 0;
          // Counts runs where the fault fired and the call gave no result. A fired fault the call
          // still answered is counted in successes.
          errors_answered += outcome.fired && !outcome.succeeded ? 1 : 0;
          for (const std::string& finding : outcome.findings) {
            const bool pending = is_pending(finding);
            // Every finding is printed, but only those that are not pending decide the exit
            // status.
            failures += pending ? 0 : 1;
            std::cout << (pending ? "PENDING" : "FAIL") << " fault path=" << path.name
                      << " call=" << family << " nth=" << nth << " errno=" << error_name << ": "
                      << finding << std::endl;
          }
        }
      }
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "fault campaign: " << runs << " runs, " << fired << " faults injected ("
              << errors_answered << " answered with an error, " << successes
              << " calls succeeded anyway), seed " << options_.seed << ", in "
              << static_cast<int>(seconds) << " s, " << failures << " failures" << std::endl;
    return failures == 0 ? 0 : 1;
  }

 private:
  struct Outcome {
    bool fired = false;
    bool succeeded = false;
    Findings findings;
  };

  // Prefix match: "--pending false success" covers every finding starting with those words.
  bool is_pending(const std::string& finding) const {
    for (const std::string& check : options_.pending) {
      if (finding.starts_with(check)) return true;
    }
    return false;
  }

  void prepare_baseline() {
    // One session in the baseline folder saves the ten titles, then makes one backup that every
    // run must leave intact.
    Process session = cli_.session(root_ / "baseline");
    for (const std::string& title : baseline_titles())
      session.write(request(title, "save", new_prompt(title)));
    session.write(request("backup", "backup"));
    const auto backup = answer_to(session, "backup");
    // Throws when there is no backup answer, which makes main return 2 before any fault is tried.
    if (!backup || !backup->contains("result")) throw std::runtime_error("baseline backup failed");
    session.finish();
    // Only the folder name is kept. inject looks for it under backups/guest in each run's copy.
    baseline_backup_ = fs::path(backup->at("result").at("path").get<std::string>()).filename();
  }

  Paths fresh_paths() {
    const Paths paths{root_ / "run" / "data", root_ / "run" / "out"};
    // Each run starts from an untouched copy, so no run sees what an earlier one wrote or broke.
    fs::remove_all(root_ / "run");
    copy_tree(root_ / "baseline", paths.data);
    fs::create_directories(paths.out);
    return paths;
  }

  std::vector<std::string> shim_environment(const std::string& family, long nth,
                                            int error_number) const {
    // With NTH 0 the shim counts calls and fails none, which is how count_calls uses it.
    return {"LD_PRELOAD=" + options_.shim, "LANJIAN_FAULT_CALL=" + family,
            "LANJIAN_FAULT_NTH=" + std::to_string(nth),
            "LANJIAN_FAULT_ERRNO=" + std::to_string(error_number),
            "LANJIAN_FAULT_REPORT=" + (root_ / "report").string()};
  }

  // How many calls of the family one run of the path makes, faults aside.
  long count_calls(const WritePath& path, const std::string& family) {
    const Paths paths = fresh_paths();
    // The shim appends to the report, so it must be removed before each session, or old "fired"
    // and "calls" lines would be read.
    fs::remove(root_ / "report");
    Process session = cli_.session(paths.data, shim_environment(family, 0, 0));
    session.write(path.lines(paths));
    session.finish();
    const std::string report = read_text(root_ / "report");
    const auto at = report.rfind("calls ");
    // rfind takes the last "calls N" line. For example, "calls 17\n" gives 17. A process that
    // wrote no count yields 0.
    return at == std::string::npos ? 0 : std::stol(report.substr(at + 6));
  }

  Outcome inject(const WritePath& path, const std::string& family, long nth, int error_number) {
    Outcome outcome;
    const Paths paths = fresh_paths();
    fs::remove(root_ / "report");
    {
      // The session lives in this block, so its Process is gone before the data directory is
      // examined.
      Process session = cli_.session(paths.data, shim_environment(family, nth, error_number));
      session.write(path.lines(paths));
      const auto answer = answer_to(session, "call");
      const auto finished = session.finish();
      // A status of 128 or more is read as death by signal. For example, 137 becomes signal 9.
      if (finished.status >= 128) {
        outcome.findings.push_back("crashed with signal " + std::to_string(finished.status - 128) +
                                   ": " + finished.err);
      }
      outcome.fired = read_text(root_ / "report").find("fired") != std::string::npos;
      // Only an answer with a result is held to its claim. An error answer is checked just by the
      // checks on old data and the next call below.
      if (answer && answer->contains("result")) {
        outcome.succeeded = true;
        path.verify(paths, answer->at("result"), outcome.findings);
      } else if (!answer && finished.status == 0) {
        outcome.findings.push_back("no answer and no error: " + finished.err);
      }
    }
    // What was there before the call.
    expect_titles(paths.data / "vault.sqlite3", baseline_titles(), outcome.findings);
    // The baseline backup must still be complete, whatever the faulted call did.
    if (const auto missing =
            incomplete_backup(paths.data / "backups" / "guest" / baseline_backup_)) {
      outcome.findings.push_back("old backup damaged: " + *missing);
    }
    Findings folders;
    expect_complete_backups(paths.data / "backups", folders);
    for (const auto& found : folders) outcome.findings.push_back("backup-folders: " + found);
    // The next call, without faults.
    Process next = cli_.session(paths.data);
    next.write(path.lines(paths));
    const auto again = answer_to(next, "call");
    next.finish();
    if (!again || !again->contains("result")) {
      outcome.findings.push_back("next call failed: " +
                                 (again ? again->dump() : std::string("no answer")));
    } else {
      Findings after;
      // The next call must keep the same promise, so a state left half-written that breaks verify
      // shows up here.
      path.verify(paths, again->at("result"), after);
      for (const auto& found : after) outcome.findings.push_back("next call: " + found);
    }
    return outcome;
  }

  Options options_;
  Cli cli_;
  fs::path root_;
  fs::path baseline_backup_;
};

Options read_options(int argc, char** argv) {
  Options options;
  // Options are read in name-value pairs. A final name without a value is ignored, because the
  // loop needs i + 1 < argc.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--cli")
      options.cli = value;
    else if (name == "--shim")
      options.shim = value;
    else if (name == "--seed")
      options.seed = std::stoull(value);
    else if (name == "--per-family")
      options.per_family = std::stoi(value);
    else if (name == "--pending")
      options.pending.insert(value);
    else
      throw std::runtime_error("unknown option " + std::string(name));
  }
  if (options.cli.empty() || options.shim.empty())
    throw std::runtime_error("--cli and --shim are required");
  return options;
}

}  // namespace
}  // namespace lanjian::campaign

// Exit status 0 means no failures, 1 means failures, and 2 means bad options or a setup that
// threw.
int main(int argc, char** argv) {
  try {
    return lanjian::campaign::Campaign(lanjian::campaign::read_options(argc, argv)).run();
  } catch (const std::exception& failure) {
    std::cerr << "fault_campaign: " << failure.what() << std::endl;
    return 2;
  }
}
