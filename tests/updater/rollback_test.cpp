// After a rollback the updater holds back the version the person went back from, and every
// older one, until a newer release than that is out; installing that release clears the mark.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/descriptor.h"
#include "updater/portable_installation.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;

// Each case asks held_back_after_rollback whether an offered version is withheld after leaving
// another. The offer is held back when it precedes or equals the version left: "1.0.5" against
// "1.1.0" is held, "1.1.1" is not. An unreadable "unknown" or "nightly" on either side holds
// nothing back. Leaving a pre-release lets its release through.
TEST(RollbackRule, HoldsBackTheVersionLeftAndOlderOnesOnly) {
  const struct Case {
    const char* offered;
    const char* left;
    bool held_back;
  } cases[] = {
      {"1.1.0", "1.1.0", true},         {"1.0.5", "1.1.0", true},
      {"1.1.0-rc.2", "1.1.0", true},     // a pre-release comes before its release
      {"1.1.0+build.7", "1.1.0", true},  // the same release, built again
      {"1.1.1", "1.1.0", false},        {"1.2.0-rc.1", "1.1.0", false},
      {"2.0.0", "1.10.0", false},       {"1.9.0", "1.10.0", true},  // by precedence, not as text
      {"1.1.0", "1.1.0-rc.1", false},   {"1.1.0", "unknown", false},
      {"nightly", "1.1.0", false},
  };
  for (const Case& c : cases) {
    // The trace names the pair, so a failing expectation shows which case it was, for example
    // "1.9.0 after leaving 1.10.0".
    SCOPED_TRACE(std::string(c.offered) + " after leaving " + c.left);
    EXPECT_EQ(held_back_after_rollback(c.offered, c.left), c.held_back);
  }
}

class Rollback : public UpdaterTest {
 protected:
  // Builds a portable installation under the temporary folder: a version folder for
  // kRunningVersion holding an executable script, and a current link pointing at it.
  Rollback() {
    fs::create_directories(root() / kRunningVersion / "bin");
    write_file(root() / kRunningVersion / "bin" / "lanjian", program_text(kRunningVersion));
    fs::permissions(root() / kRunningVersion / "bin" / "lanjian", fs::perms::owner_all);
    // The link holds the bare version name, relative to root, so read_symlink later answers
    // kRunningVersion itself.
    fs::create_symlink(kRunningVersion, root() / kCurrentLink);
  }

  [[nodiscard]] fs::path root() const { return temp_.path() / "opt" / "lanjian"; }
  [[nodiscard]] PortableInstallation installation() const {
    return PortableInstallation{root(), kRunningVersion};
  }

  // The version a check offers, or "" for none.
  std::string offered() {
    // A check answering JSON null means no offer; otherwise the offer's version field is returned.
    // A failed call throws, so the test stops with the described error rather than comparing
    // against an empty string.
    const auto answer = updater_->call("check", R"({"timeout":15000})");
    if (!answer) throw std::runtime_error(describe(answer.error()));
    const auto parsed = nlohmann::json::parse(*answer);
    return parsed.is_null() ? "" : parsed["version"].get<std::string>();
  }
};

// Each text is written as the mark file and read back: surrounding whitespace is trimmed, and text
// with no version reads as no mark. The cases overwrite the same file, so removing it afterwards
// checks the missing-file case on its own.
TEST_F(Rollback, TheMarkIsReadOnlyWhenItNamesAVersion) {
  const struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> read;
  } cases[] = {
      {"a version and a line end", "1.1.0\n", "1.1.0"},
      {"a version among spaces", "  1.1.0  ", "1.1.0"},
      {"empty", "", std::nullopt},
      {"no version", "yesterday\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root() / kRolledBackFrom, c.text);
    EXPECT_EQ(rolled_back_from(installation()), c.read);
  }
  fs::remove(root() / kRolledBackFrom);
  EXPECT_EQ(rolled_back_from(installation()), std::nullopt) << "no mark";
}

TEST_F(Rollback, TheVersionLeftIsNotOfferedAgainUntilANewerRelease) {
  write_file(root() / kRolledBackFrom, "1.1.0\n");
  // An updater built with this installation reads the mark, so the offered 1.1.0 is withheld and
  // the check answers nothing.
  updater(installation());
  offer_release("1.1.0");
  EXPECT_EQ(offered(), "") << "the version rolled back from";

  // The same offer with no installation is not withheld, so the mark acts only through an
  // installation.
  updater();  // a .deb's updater: no installation, no rollback of its own
  EXPECT_EQ(offered(), "1.1.0");

  // With the installation again, 1.1.1 is newer than the mark's 1.1.0, so it is offered,
  // downloaded and installed through the check's handle.
  updater(installation());
  offer_release("1.1.1");
  EXPECT_EQ(offered(), "1.1.1") << "the next release";
  const std::string handle = check_handle();
  ASSERT_TRUE(updater_->call("download", handle));
  const auto installed = updater_->call("install", handle);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_FALSE(fs::exists(root() / kRolledBackFrom)) << "going on clears the mark";
}

// The tarball holds only the version folder and one file, without the bin folder and scripts a
// release carries, so install_release fails. The mark must survive byte for byte, trailing newline
// included, and current must still name the running version.
TEST_F(Rollback, AnUpdateThatFailsBeforeTheSwitchKeepsTheMark) {
  write_file(root() / kRolledBackFrom, "1.1.0\n");
  const fs::path tarball = temp_.path() / "broken.tar.gz";
  write_tarball(tarball, {tar_folder("1.2.0"), tar_file("1.2.0/share/x", "x")});
  // Descriptor owns the opened file, and install_release reads the tarball through the raw
  // descriptor that get() returns.
  const Descriptor file(::open(tarball.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_FALSE(install_release(installation(), "1.2.0", file.get()));
  EXPECT_EQ(read_file(root() / kRolledBackFrom), "1.1.0\n");
  EXPECT_EQ(fs::read_symlink(root() / kCurrentLink), kRunningVersion);
}

}  // namespace
}  // namespace lanjian::testing
