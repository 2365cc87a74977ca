// The portable installation: which running programs can update themselves, and installing
// a verified tarball beside the running version with `current` switched in one rename.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/descriptor.h"
#include "failure_text.h"
#include "shell/process.h"
#include "updater/minisign.h"
#include "updater/portable_installation.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;

class Installation : public UpdaterTest {
 protected:
  // Every test starts from 0.9.0 and the running 1.0.0 side by side, current as a relative link to
  // 1.0.0, and a stray file that is no version, so tests can see which folders an install keeps
  // and that it leaves other files alone.
  Installation() {
    place_version("0.9.0");
    place_version(kRunningVersion);
    fs::create_symlink(kRunningVersion, root() / "current");
    write_file(root() / "notes.txt", "not a version");
  }

  [[nodiscard]] fs::path root() const { return temp_.path() / "opt" / "lanjian"; }
  [[nodiscard]] PortableInstallation installation(
      const std::string& running = kRunningVersion) const {
    return PortableInstallation{root(), running};
  }

  // Lays out a version folder holding only an executable bin/lanjian with the text program_text
  // gives.
  void place_version(const std::string& version) {
    fs::create_directories(root() / version / "bin");
    write_file(root() / version / "bin" / "lanjian", program_text(version));
    fs::permissions(root() / version / "bin" / "lanjian", fs::perms::owner_all);
  }

  [[nodiscard]] std::string current() const {
    return fs::read_symlink(root() / "current").string();
  }

  // Sorted, since directory_iterator gives no order, so results compare against fixed lists.
  [[nodiscard]] std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Packs `content`, opens it read-only and hands install_release the descriptor; `running` is the
  // version the installation takes as running.
  Result<void> install(const std::string& version, const std::vector<TarEntry>& content,
                       const std::string& running = kRunningVersion) {
    const fs::path tarball = temp_.path() / "made.tar.gz";
    write_tarball(tarball, content);
    const Descriptor file(::open(tarball.c_str(), O_RDONLY | O_CLOEXEC));
    return install_release(installation(running), version, file.get());
  }
};

TEST_F(Installation, OnlyAProgramInAVersionFolderBesideACurrentLinkCanUpdateItself) {
  // A program in a version folder under a root whose current is a link: the root, the version and
  // the program reached through current all follow from that path.
  const auto found = find_portable_installation(root() / "1.0.0" / "bin" / "lanjian");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->root, root());
  EXPECT_EQ(found->running_version, "1.0.0");
  EXPECT_EQ(current_program(*found), root() / "current" / "bin" / "lanjian");

  fs::create_directories(temp_.path() / "usr" / "bin");
  fs::create_directories(root() / "1.0.0" / "libexec");
  fs::create_directories(root() / "nightly" / "bin");
  // Each case breaks one condition: outside the root, another program name, not in bin, or a
  // folder name that is not a version.
  const struct Case {
    const char* name;
    fs::path executable;
  } cases[] = {
      {"a system installation", temp_.path() / "usr" / "bin" / "lanjian"},
      {"another program", root() / "1.0.0" / "bin" / "lanjian-cli"},
      {"not in bin", root() / "1.0.0" / "libexec" / "lanjian"},
      {"a folder that is no version", root() / "nightly" / "bin" / "lanjian"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(find_portable_installation(c.executable));
  }

  const fs::path executable = root() / "1.0.0" / "bin" / "lanjian";
  // The current link is removed, replaced by a real folder, then restored as a link, each state
  // tried on the same executable.
  fs::remove(root() / "current");
  EXPECT_FALSE(find_portable_installation(executable)) << "without a current link";
  fs::create_directory(root() / "current");
  EXPECT_FALSE(find_portable_installation(executable)) << "current is a folder, not a link";
  fs::remove(root() / "current");
  fs::create_symlink("1.0.0", root() / "current");
  // Permission bits do not stop root, so as root it is the changed owner that is refused; the
  // owner is set back to 0 before going on.
  if (::geteuid() == 0) {
    // Root may write anywhere: a folder owned by someone else is what tells here.
    ASSERT_EQ(::chown(root().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(find_portable_installation(executable)) << "a root another user owns";
    ASSERT_EQ(::chown(root().c_str(), 0, 0), 0);
  } else {
    // Read and search only: the user can no longer write the root.
    fs::permissions(root(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(find_portable_installation(executable)) << "a root the user cannot write";
    fs::permissions(root(), fs::perms::owner_all);
  }
  // Once everything is back the same path is found again, so each refusal above came from its own
  // change.
  EXPECT_TRUE(find_portable_installation(executable));
}

TEST_F(Installation, SwitchesCurrentAndKeepsOnePreviousVersion) {
  // Beside the release: a file outside the top folder, a helper with setuid and every write bit,
  // and a relative symlink inside share.
  auto content = release_entries("1.1.0");
  content.push_back(tar_file("README", "beside the top folder"));
  content.push_back(tar_file("1.1.0/bin/helper", "x", 04777));
  content.push_back(tar_link("1.1.0/share/link", "readme.txt"));
  const auto installed = install("1.1.0", content);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current(), "1.1.0") << "a relative link";
  EXPECT_EQ(read_file(root() / "current" / "bin" / "lanjian"), program_text("1.1.0"));
  // Reading through the symlink reaches readme.txt beside it in share.
  EXPECT_EQ(read_file(root() / "1.1.0" / "share" / "link"), "read me");
  // 04777 arrives as 0755: setuid and the group's and others' write bits are dropped.
  EXPECT_EQ(fs::status(root() / "1.1.0" / "bin" / "helper").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
  // 0.9.0 was neither the previous nor the running version.
  EXPECT_EQ(entries(), (std::vector<std::string>{"1.0.0", "1.1.0", "current", "notes.txt"}));

  // The restarted 1.1.0 installs 1.2.0: 1.0.0 is two versions back now.
  ASSERT_TRUE(install("1.2.0", release_entries("1.2.0"), "1.1.0"));
  // Only the running 1.1.0 and the new 1.2.0 remain; notes.txt stays through both installs.
  EXPECT_EQ(current(), "1.2.0");
  EXPECT_EQ(entries(), (std::vector<std::string>{"1.1.0", "1.2.0", "current", "notes.txt"}));
}

// The tarball as packaging/release/pack writes it (GNU tar's own format, piped to gzip).
TEST_F(Installation, TakesTheReleaseToolsTarball) {
  const fs::path staged = temp_.path() / "stage" / "1.1.0";
  fs::create_directories(staged / "bin");
  fs::create_directories(staged / "share" / "doc" / "lanjian");
  write_file(staged / "bin" / "lanjian", program_text("1.1.0"));
  fs::permissions(staged / "bin" / "lanjian", fs::perms::owner_all);
  write_file(staged / "share" / "doc" / "lanjian" / "copyright", "text");
  write_file(staged / "install.sh", "#!/bin/sh\n");
  write_file(staged / "integrate.sh", "#!/bin/sh\n");
  // Only integrate.sh is made executable; an install refuses a package whose integrate.sh cannot
  // run.
  fs::permissions(staged / "integrate.sh", fs::perms::owner_all);
  const fs::path tarball = temp_.path() / "made.tar.gz";
  // The folders go in as $1 and $2 after the script and its $0 name, so no path is quoted into the
  // script text; --format=gnu and gzip -9n give the release tool's layout.
  testing_support::Process pack(
      "/bin/sh", {"-c",
                  "tar --sort=name --owner=0 --group=0 --numeric-owner --format=gnu -C \"$1\" "
                  "-cf - 1.1.0 | gzip -9n > \"$2\"",
                  "pack", (temp_.path() / "stage").string(), tarball.string()});
  ASSERT_EQ(pack.finish().status, 0);
  const Descriptor file(::open(tarball.c_str(), O_RDONLY | O_CLOEXEC));
  const auto installed = install_release(installation(), "1.1.0", file.get());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(root() / "current" / "bin" / "lanjian"), program_text("1.1.0"));
  EXPECT_EQ(read_file(root() / "1.1.0" / "share" / "doc" / "lanjian" / "copyright"), "text");
  EXPECT_TRUE(fs::exists(root() / "1.1.0" / "install.sh"));
}

TEST_F(Installation, ReplacesWhatAnInterruptedAttemptLeft) {
  // A leftover .partial folder and an unpacked 1.1.0 each hold a stale file; the install replaces
  // both, so neither the stale file nor the partial folder is left.
  fs::create_directories(root() / ".1.1.0.partial" / "bin");
  write_file(root() / ".1.1.0.partial" / "bin" / "stale", "x");
  fs::create_directories(root() / "1.1.0" / "bin");  // unpacked, but never switched to
  write_file(root() / "1.1.0" / "bin" / "stale", "x");
  ASSERT_TRUE(install("1.1.0", release_entries("1.1.0")));
  EXPECT_EQ(current(), "1.1.0");
  EXPECT_FALSE(fs::exists(root() / "1.1.0" / "bin" / "stale"));
  EXPECT_FALSE(fs::exists(root() / ".1.1.0.partial"));
}

TEST_F(Installation, RefusesAnArchiveThatCouldReachOutsideAndChangesNothing) {
  const fs::path outside = temp_.path() / "outside";
  const auto escaping = [&](std::vector<TarEntry> bad) {
    auto content = release_entries("1.1.0");
    // Inserted at position 2, so some release entries come before the bad ones and the rest after
    // them.
    content.insert(content.begin() + 2, bad.begin(), bad.end());
    return content;
  };
  // No helper makes these kinds, so file entries are changed: a hard link to an absolute path, and
  // a fifo.
  TarEntry hard_link = tar_file("1.1.0/bin/passwd", "");
  hard_link.kind = TarEntry::Kind::hardlink;
  hard_link.content = "/etc/passwd";
  TarEntry pipe = tar_file("1.1.0/bin/pipe", "");
  pipe.kind = TarEntry::Kind::fifo;
  const struct Case {
    const char* name;
    std::vector<TarEntry> content;
    const char* refusal;
  } cases[] = {
      {"an absolute path", escaping({tar_file(outside.string(), "x")}), "更新包中有不安全的条目"},
      {"a climb out of the top folder", escaping({tar_file("1.1.0/../../../outside", "x")}),
       "更新包中有不安全的条目"},
      {"a climb from the start", escaping({tar_file("../outside", "x")}), "更新包中有不安全的条目"},
      {"a link to an absolute place and a file through it",
       escaping({tar_link("1.1.0/out", outside.parent_path().string()),
                 tar_file("1.1.0/out/outside", "x")}),
       "更新包中有不安全的条目"},
      {"a link that climbs",
       escaping({tar_link("1.1.0/up", "../.."), tar_file("1.1.0/up/outside", "x")}),
       "更新包中有不安全的条目"},
      {"a hard link", escaping({hard_link}), "更新包中有不安全的条目"},
      {"a pipe", escaping({pipe}), "更新包中有不安全的条目"},
      {"no program",
       {tar_folder("1.1.0"), tar_file("1.1.0/share/x", "x")},
       "安装更新失败：更新包中缺少可执行的 1.1.0/bin/lanjian"},
      {"another version's folder", release_entries("1.2.0"),
       "安装更新失败：更新包中没有 1.1.0/ 文件夹"},
      {"no integration step",
       {tar_folder("1.1.0"), tar_file("1.1.0/bin/lanjian", program_text("1.1.0"), 0755)},
       "安装更新失败：更新包中缺少可执行的 1.1.0/integrate.sh"},
      {"an integration step that cannot run",
       {tar_folder("1.1.0"), tar_file("1.1.0/bin/lanjian", program_text("1.1.0"), 0755),
        tar_file("1.1.0/integrate.sh", "#!/bin/sh\n", 0644)},
       "安装更新失败：更新包中缺少可执行的 1.1.0/integrate.sh"},
  };
  // After each refusal the tree is as the fixture made it: current at 1.0.0, all four entries,
  // nothing outside, so a refused package neither moves nor removes anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = install("1.1.0", c.content);
    ASSERT_FALSE(refused);
    EXPECT_NE(said(refused.error()).find(c.refusal), std::string::npos) << refused.error();
    EXPECT_EQ(current(), "1.0.0");
    EXPECT_EQ(entries(), (std::vector<std::string>{"0.9.0", "1.0.0", "current", "notes.txt"}));
    EXPECT_FALSE(fs::exists(outside));
  }
}

TEST_F(Installation, TheRunningVersionIsNotInstalledOverItself) {
  // Installing 1.0.0 while 1.0.0 runs is refused by its version and the program is left untouched.
  const auto refused = install(kRunningVersion, release_entries(kRunningVersion));
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "安装更新失败：版本 1.0.0 正在使用中");
  EXPECT_EQ(read_file(root() / "1.0.0" / "bin" / "lanjian"), program_text("1.0.0"));
}

TEST_F(Installation, TheUpdaterInstallsWhatItDownloadedAndRestartsIntoIt) {
  offer_release("1.1.0");
  Updater& updating = updater(installation());
  EXPECT_TRUE(updating.supported());
  const std::string handle = check_handle();
  // Install before download fails with not_downloaded, not with a missing-file error.
  const auto early = updating.call("install", handle);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, ErrorCode::not_downloaded);

  ASSERT_TRUE(updating.call("download", handle));
  const auto installed = updating.call("install", handle);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(current(), "1.1.0");
  EXPECT_EQ(read_file(root() / "1.1.0" / "integrated"), "1.1.0\n")
      << "the new version's own integration step, run once it is current";
  EXPECT_TRUE(cached().empty()) << "the installed download is not kept";
  // After an install the restart ignores the path given and starts the program through current.
  EXPECT_EQ(updating.restart_program("/elsewhere/lanjian"), root() / "current" / "bin" / "lanjian");
}

// The new version is in place when its integration step fails: the person hears both.
TEST_F(Installation, AFailedIntegrationStepIsToldWithWhatItSaid) {
  // Exit statuses as the shell reports them: a script killed by signal 9 ends with 128 + 9 = 137;
  // for a file that is no program only the message's start is fixed.
  const struct Case {
    const char* name;
    const char* script;
    const char* told;
  } cases[] = {
      {"a script that says why",
       "#!/bin/sh\necho 'making the entry'\necho 'no space for icons' >&2\nexit 3\n",
       "更新已安装，但未能更新桌面菜单项和图标：集成脚本报告：making the entry\nno space for "
       "icons"},
      {"a silent script", "#!/bin/sh\nexit 4\n",
       "更新已安装，但未能更新桌面菜单项和图标：集成脚本以状态 4 结束"},
      {"a script killed", "#!/bin/sh\nkill -9 $$\n",
       "更新已安装，但未能更新桌面菜单项和图标：集成脚本以状态 137 结束"},
      {"a file that is no program", "not a script\n", "更新已安装，但未能更新桌面菜单项和图标："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each earlier case has switched current to 1.1.0, so it is set back to the running version
    // first.
    fs::remove(root() / "current");
    fs::create_symlink(kRunningVersion, root() / "current");
    // The release carries the case's integrate.sh.
    offer_release("1.1.0", {}, release_entries("1.1.0", c.script));
    Updater& updating = updater(installation());
    const std::string handle = check_handle();
    ASSERT_TRUE(updating.call("download", handle));
    const auto told = updating.call("install", handle);
    ASSERT_FALSE(told);
    EXPECT_TRUE(said(told.error()).starts_with(c.told)) << said(told.error());
    // The switch stays even when integration fails.
    EXPECT_EQ(current(), "1.1.0");
  }
}

TEST_F(Installation, AnInstallationThatCannotUpdateItselfDownloadsButNeverInstalls) {
  offer_release("1.1.0");
  Updater& updating = updater();
  // Without a portable installation updating is unsupported: download still works, install refuses
  // with update_unsupported and the restart keeps the path given.
  EXPECT_FALSE(updating.supported());
  const std::string handle = check_handle();
  ASSERT_TRUE(updating.call("download", handle));
  const auto refused = updating.call("install", handle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::update_unsupported);
  EXPECT_EQ(current(), "1.0.0");
  EXPECT_EQ(updating.restart_program("/usr/bin/lanjian"), "/usr/bin/lanjian");
}

// The file is verified again when it is installed: one changed in the cache since its
// download is refused and removed.
TEST_F(Installation, ADownloadChangedInTheCacheIsNotInstalled) {
  offer_release("1.1.0");
  Updater& updating = updater(installation());
  const std::string handle = check_handle();
  ASSERT_TRUE(updating.call("download", handle));
  // One byte appended after the download, so the cached file no longer matches what was verified.
  std::string changed = read_file(cache() / tarball_name("1.1.0"));
  changed += "x";
  write_file(cache() / tarball_name("1.1.0"), changed);
  const auto refused = updating.call("install", handle);
  ASSERT_FALSE(refused);
  // The refusal removes the changed file too: the cache is empty afterwards.
  EXPECT_EQ(refused.error().code, ErrorCode::update_file_mismatch) << refused.error();
  EXPECT_EQ(current(), "1.0.0");
  EXPECT_TRUE(cached().empty());
}

}  // namespace
}  // namespace lanjian::testing
