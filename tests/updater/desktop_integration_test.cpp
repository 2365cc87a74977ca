// The portable build's own scripts, run as a user would run them, with the updater between:
// install.sh installs a version and its desktop integration; an update runs the new
// version's integrate.sh, so its changed desktop entry and icon reach the user's desktop;
// `install.sh --rollback` goes back to the kept version, whose release the updater then holds
// back. HOME and the XDG folders point into the test's folder for the whole test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/process.h"
#include "support/scoped_env.h"
#include "updater/portable_installation.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppId = "app.lanjian.prompts";
constexpr const char* kIcon = "share/icons/hicolor/256x256/apps/app.lanjian.prompts.png";

std::string desktop_entry(const std::string& version) {
  return "[Desktop Entry]\nType=Application\nName=岚笺 " + version +
         "\nExec=lanjian %U\nIcon=app.lanjian.prompts\nMimeType=x-scheme-handler/tavrin;\n";
}

// The files of `version` as the release tool lays them out under VERSION/, with this tree's
// scripts; each version's entry and icon differ.
std::vector<TarEntry> packed_version(const std::string& version) {
  const std::string scripts = LANJIAN_PORTABLE_SCRIPTS;
  // As the release tool's sed fills it in.
  std::string installer = read_file(scripts + "/install.sh");
  for (auto at = installer.find("@VERSION@"); at != std::string::npos;
       at = installer.find("@VERSION@", at)) {
    installer.replace(at, 9, version);
  }
  return {tar_folder(version),
          tar_file(version + "/bin/lanjian", program_text(version), 0755),
          tar_file(version + "/bin/lanjian-cli", program_text(version), 0755),
          tar_file(version + "/share/applications/" + kAppId + ".desktop", desktop_entry(version)),
          tar_file(version + "/" + kIcon, "icon of " + version),
          tar_file(version + "/share/metainfo/" + kAppId + ".metainfo.xml", "<component/>"),
          tar_file(version + "/install.sh", installer, 0755),
          tar_file(version + "/integrate.sh", read_file(scripts + "/integrate.sh"), 0755)};
}

class DesktopIntegration : public UpdaterTest {
 protected:
  [[nodiscard]] fs::path home() const { return temp_.path() / "home"; }
  [[nodiscard]] fs::path root() const { return home() / ".local" / "opt" / "lanjian"; }
  [[nodiscard]] fs::path data() const { return home() / ".local" / "share"; }
  [[nodiscard]] PortableInstallation installation(const std::string& running) const {
    return PortableInstallation{root(), running};
  }

  // Unpacks `version` where a download would be and runs its install.sh.
  void install_by_hand(const std::string& version) {
    const fs::path tarball = temp_.path() / "by-hand.tar.gz";
    write_tarball(tarball, packed_version(version));
    const fs::path unpacked = temp_.path() / "downloads";
    fs::create_directories(unpacked);
    ASSERT_EQ(run("/bin/tar", {"-xzf", tarball.string(), "-C", unpacked.string()}).status, 0);
    const auto done = run((unpacked / version / "install.sh").string(), {});
    ASSERT_EQ(done.status, 0) << done.err;
  }

  static testing_support::Process::Finished run(const std::string& program,
                                                const std::vector<std::string>& args) {
    testing_support::Process process(program, args);
    process.close_input();
    return process.finish();
  }

  [[nodiscard]] std::string entry() const {
    return read_file(data() / "applications" / (std::string(kAppId) + ".desktop"));
  }
  [[nodiscard]] std::string current() const {
    return fs::read_symlink(root() / kCurrentLink).string();
  }

  // The user's folders for every program the test starts, the updater's included.
  ScopedEnv home_{"HOME", (temp_.path() / "home").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", (temp_.path() / "home" / ".config").string()};
};

TEST_F(DesktopIntegration, AnUpdateBringsTheNewEntryAndIconAndARollbackTakesThemBack) {
  install_by_hand("1.0.0");
  EXPECT_EQ(current(), "1.0.0");
  EXPECT_NE(entry().find("Name=岚笺 1.0.0"), std::string::npos) << entry();
  EXPECT_NE(entry().find("Exec=\"" + (home() / ".local/bin/lanjian").string() + "\" %U"),
            std::string::npos)
      << entry();
  EXPECT_NE(
      read_file(home() / ".local/bin/lanjian").find((root() / "current/bin/lanjian").string()),
      std::string::npos);

  offer_release("1.1.0", {}, packed_version("1.1.0"));
  Updater& updating = updater(installation("1.0.0"));
  const std::string handle = check_handle();
  ASSERT_TRUE(updating.call("download", handle));
  const auto installed = updating.call("install", handle);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current(), "1.1.0");
  EXPECT_NE(entry().find("Name=岚笺 1.1.0"), std::string::npos) << entry();
  EXPECT_EQ(read_file(data() / "icons" / "hicolor/256x256/apps/app.lanjian.prompts.png"),
            "icon of 1.1.0");

  const auto back = run((root() / "current" / "install.sh").string(), {"--rollback"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("1.0.0"), std::string::npos) << back.out;
  EXPECT_EQ(current(), "1.0.0");
  EXPECT_EQ(read_file(root() / kRolledBackFrom), "1.1.0\n");
  EXPECT_NE(entry().find("Name=岚笺 1.0.0"), std::string::npos) << entry();
  EXPECT_EQ(read_file(data() / "icons" / "hicolor/256x256/apps/app.lanjian.prompts.png"),
            "icon of 1.0.0");

  // The restarted 1.0.0 is not offered 1.1.0 again, but is offered the release after it.
  Updater& restarted = updater(installation("1.0.0"));
  EXPECT_EQ(restarted.call("check", R"({"timeout":15000})").value(), "null");
  offer_release("1.2.0", {}, packed_version("1.2.0"));
  EXPECT_NE(restarted.call("check", R"({"timeout":15000})").value().find(R"("version":"1.2.0")"),
            std::string::npos);

  // Installing by hand is a choice too: it clears the mark.
  write_file(root() / kRolledBackFrom, "1.1.0\n");
  install_by_hand("1.1.0");
  EXPECT_FALSE(fs::exists(root() / kRolledBackFrom));
}

TEST_F(DesktopIntegration, ARollbackToNoKeptVersionChangesNothing) {
  install_by_hand("1.0.0");
  const fs::path installer = root() / "current" / "install.sh";
  const auto alone = run(installer.string(), {"--rollback"});
  EXPECT_NE(alone.status, 0);
  EXPECT_NE(alone.err.find("no earlier version is kept beside 1.0.0"), std::string::npos)
      << alone.err;

  const auto keep = [&](const char* version) {
    fs::create_directories(root() / version / "bin");
    write_file(root() / version / "bin" / "lanjian", program_text(version));
    fs::permissions(root() / version / "bin" / "lanjian", fs::perms::owner_all);
  };
  keep("0.9.0");
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* told;
  } cases[] = {
      {"a version not kept", {"--rollback", "0.7.0"}, "version 0.7.0 is not kept"},
      {"the version in use", {"--rollback", "1.0.0"}, "version 1.0.0 is not kept"},
      {"a path", {"--rollback", "../lanjian/0.9.0"}, "version ../lanjian/0.9.0 is not kept"},
      {"a pattern", {"--rollback", "*"}, "version * is not kept"},
      {"too many words", {"--rollback", "0.9.0", "now"}, "usage: install.sh --rollback"},
      {"an unknown option", {"--downgrade"}, "usage: install.sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = run(installer.string(), c.args);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(c.told), std::string::npos) << refused.err;
    EXPECT_EQ(current(), "1.0.0");
    EXPECT_FALSE(fs::exists(root() / kRolledBackFrom));
  }

  // Two versions kept beside the current one: the person names the one to go back to.
  keep("0.8.0");
  const auto ambiguous = run(installer.string(), {"--rollback"});
  EXPECT_NE(ambiguous.status, 0);
  EXPECT_NE(ambiguous.err.find("several versions are kept"), std::string::npos) << ambiguous.err;
  EXPECT_EQ(current(), "1.0.0");
  const auto named = run(installer.string(), {"--rollback", "0.9.0"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(current(), "0.9.0");
  EXPECT_EQ(read_file(root() / kRolledBackFrom), "1.0.0\n");
  // A version from before integrate.sh leaves the desktop as it was, and says so.
  EXPECT_NE(named.out.find("0.9.0 has no integrate.sh"), std::string::npos) << named.out;
  EXPECT_NE(entry().find("Name=岚笺 1.0.0"), std::string::npos);
}

}  // namespace
}  // namespace lanjian::testing
