// Updating itself, as a user of a portable installation sees it: version N of this build
// checks a local lanjian-server with a releases folder, downloads N+1 (signed with a
// throwaway key), installs it from the settings view after the confirmation, and restarts
// into it: the window that comes back is N+1's. Versions and the key come from the test hooks
// (updater/running_build.h).

// Before X11's headers, whose macros (None, Success) break httplib's.
#include "server/running_server.h"
#include "support/release_server.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/desktop_fixture.h"
#include "desktop/rendered_page.h"
#include "support/signing_key.h"
#include "support/tarball.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOld = "1.0.0";
constexpr const char* kNew = "1.1.0";

// A process that is not the test's child (the restarted application), ended at the end.
class Stranger {
 public:
  explicit Stranger(pid_t pid) : pid_(pid) {}
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  ~Stranger() {
    ::kill(pid_, SIGKILL);
    eventually([this] { return ::kill(pid_, 0) != 0; }, std::chrono::seconds(5));
  }

 private:
  pid_t pid_;
};

class DesktopUpdate : public DesktopTest {
 protected:
  DesktopUpdate() : key_(temp_.path() / "key") {}

  [[nodiscard]] fs::path root() const { return temp_.path() / "home" / "opt" / "lanjian"; }
  [[nodiscard]] fs::path cache() const { return temp_.path() / "cache"; }

  // This build's lanjian as version `version` of a portable installation.
  void stage(const std::string& version) {
    const fs::path bin = root() / version / "bin";
    fs::create_directories(bin);
    fs::copy_file(LANJIAN_DESKTOP_PATH, bin / "lanjian");
    // The helper its update checks go through, beside it as the release packs it.
    fs::copy_file(LANJIAN_CLI_PATH, bin / "lanjian-cli");
    std::ofstream(bin / "test-version") << version << "\n";
    fs::create_symlink(version, root() / "current");
  }

  // N+1 as the release tool packs it: the tarball, and its signature.
  [[nodiscard]] fs::path tarball() const {
    return temp_.path() / ("lanjian-" + std::string(kNew) + "-linux-" + machine() + ".tar.gz");
  }
  std::string pack_new_version() {
    const std::string top = kNew;
    write_tarball(tarball(), {tar_folder(top), tar_folder(top + "/bin"),
                              tar_file(top + "/bin/lanjian", read_file(LANJIAN_DESKTOP_PATH), 0755),
                              tar_file(top + "/bin/lanjian-cli", read_file(LANJIAN_CLI_PATH), 0755),
                              tar_file(top + "/bin/test-version", top + "\n"),
                              tar_file(top + "/install.sh", "#!/bin/sh\n", 0755),
                              tar_file(top + "/integrate.sh", "#!/bin/sh\n", 0755)});
    return key_.sign(tarball(), std::string("version:") + kNew);
  }

  // The release folder lanjian-server --releases reads: DIR/VERSION with its manifest, notes,
  // and the portable build with its signature beside it.
  fs::path publish_new_version() {
    const std::string signature = pack_new_version();
    const fs::path releases = temp_.path() / "releases";
    const fs::path folder = releases / kNew;
    fs::create_directories(folder);
    fs::copy_file(tarball(), folder / tarball().filename());
    write_file(folder / (tarball().filename().string() + ".minisig"), signature);
    write_file(folder / "notes.md", "");
    write_file(folder / "release.json", nlohmann::json{{"version", kNew},
                                                       {"pub_date", "2026-12-13T10:00:00Z"},
                                                       {"artifacts",
                                                        {{{"target", "linux"},
                                                          {"arch", machine()},
                                                          {"kind", "portable"},
                                                          {"file", tarball().filename()}}}}}
                                            .dump());
    return releases;
  }

  static std::string machine() {
    utsname system{};
    ::uname(&system);
    return system.machine;
  }

  std::unique_ptr<Process> launch_against(const fs::path& program, const std::string& service) {
    return launch_program(program.string(), {},
                          {"XDG_CACHE_HOME=" + cache().string(), "LANJIAN_SERVICE_URL=" + service,
                           "LANJIAN_UPDATE_PUBKEY=" + key_.bundled()});
  }

  // The downloads in the cache folder: whole (".gz") or still partial (".part").
  std::vector<fs::path> downloads(const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(cache(), ignored)) {
      if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    return found;
  }

  static void keys(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"key", "--delay", "120"};
    command.insert(command.end(), args.begin(), args.end());
    Process xdotool("/usr/bin/xdotool", command);
    const auto done = xdotool.finish();
    ASSERT_EQ(done.status, 0) << done.err;
  }

  // The process other than `old` that shows a main window, once there is one.
  std::optional<pid_t> successor(pid_t old) {
    for (const pid_t pid : x_.owners(kMainTitle)) {
      if (pid == old) continue;
      const auto shown = x_.window(pid, kMainTitle, bundle::kMainWindowMinWidth);
      if (shown && shown->viewable) return pid;
    }
    return std::nullopt;
  }

  SigningKey key_;
};

TEST_F(DesktopUpdate, APortableInstallationUpdatesItselfAndRestartsIntoTheNewVersion) {
#ifndef LANJIAN_TEST_HOOKS
  GTEST_SKIP() << "stages versions and a key: needs a build with LANJIAN_TEST_HOOKS (tools/test's)";
#endif
  stage(kOld);
  const RunningServer server(temp_.path() / "server",
                             {"--releases", publish_new_version().string()});
  const auto app = launch_against(root() / "current" / "bin" / "lanjian", server.url());
  ASSERT_TRUE(eventually([&] { return main_window_viewable(*app); }));
  ASSERT_TRUE(eventually([&] { return shows_rendered_page(x_, *main_window(*app)); }));
  // The policy "download automatically": the first check finds N+1 and fetches it.
  ASSERT_TRUE(eventually([&] { return !downloads(".gz").empty(); }));

  // To the settings view (three steps back from the search box, which has the keyboard), on
  // to "重启并安装更新" (fifteen steps on), and in the confirmation from "稍后" to "备份并安装".
  std::vector<std::string> presses = {"shift+Tab", "shift+Tab", "shift+Tab", "Return"};
  presses.insert(presses.end(), 15, "Tab");
  presses.insert(presses.end(), {"Return", "Tab", "Return"});
  keys(presses);

  ASSERT_TRUE(eventually([&] { return !app->running(); }));
  EXPECT_EQ(app->exit_status(), 0);
  std::optional<pid_t> restarted;
  ASSERT_TRUE(eventually([&] { return (restarted = successor(app->pid())).has_value(); }));
  const Stranger ended_at_the_end(*restarted);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*restarted) + "/exe"),
            root() / kNew / "bin" / "lanjian");
  EXPECT_TRUE(eventually([&] {
    const auto shown = x_.window(*restarted, kMainTitle, bundle::kMainWindowMinWidth);
    return shown && shows_rendered_page(x_, *shown);
  }));
  EXPECT_EQ(fs::read_symlink(root() / "current"), kNew);
  EXPECT_TRUE(fs::exists(root() / kOld / "bin" / "lanjian")) << "kept for a rollback";
  // The confirmation ran the gate before installing: the database was copied.
  EXPECT_TRUE(fs::exists(data_dir() / "vault-before-update.sqlite3"));
  // N+1 asks as itself and finds nothing newer: were it to read another version, it would
  // be offered N+1 and fetch it again.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(downloads(".gz").empty() && downloads(".part").empty());
}

// The build's own program is no portable installation (nor is a system package): it finds
// the update but leaves it to the downloads page, never fetching it. (Without the test hooks
// the offer's signature does not matter: nothing is fetched to check it against.)
TEST_F(DesktopUpdate, AProgramOutsideAPortableInstallationNeverDownloads) {
  // A stand-in for the service, which tells when it was asked.
  ReleaseServer server;
  const std::string signature = pack_new_version();
  server.publish(tarball().filename(), read_file(tarball()));
  server.answer_check(200, nlohmann::json{{"version", kNew},
                                          {"notes", ""},
                                          {"url", server.download_url(tarball().filename())},
                                          {"signature", signature}}
                               .dump());
  const auto app = launch_against(LANJIAN_DESKTOP_PATH, server.url());
  ASSERT_TRUE(eventually([&] { return !server.requests().empty(); }));
  EXPECT_TRUE(server.requests()[0].path.ends_with(std::string("/") + bundle::kVersion));
  // The page decides at once after the check; a download would have started by now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(server.downloads().empty());
  EXPECT_TRUE(downloads(".part").empty());
  EXPECT_TRUE(app->running());
}

}  // namespace
}  // namespace lanjian::testing
