// A releases folder with broken releases beside a good one: each broken folder is left out
// and reported once on the server's standard error, and the server goes on serving.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "release_folder.h"
#include "running_server.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// One broken release: the version folder to publish, the damage done to it after it is published,
// and a piece of text the server's report on that folder must contain.
struct Broken {
  const char* version;
  // Called with the releases root and the freshly published version folder, and damages that
  // folder in place.
  std::function<void(const fs::path& root, const fs::path& folder)> breaks;
  // Matched as a substring of the single standard-error line that begins with the folder's path,
  // not as the whole line.
  const char* reported;
};

// Rewrites release.json through `edit`, so a case can change one field of an otherwise valid
// manifest; the file must exist and parse first, or json::parse throws.
void edit_manifest(const fs::path& folder, const std::function<void(json&)>& edit) {
  json manifest = json::parse(read_file(folder / "release.json"));
  edit(manifest);
  write_file(folder / "release.json", manifest.dump());
}

// A function-local static, so the fixture that breaks the folders and the test that checks them
// walk one list in one order.
const std::vector<Broken>& broken_releases() {
  static const std::vector<Broken> cases = {
      {"5.0.1", [](auto&, const fs::path& f) { fs::remove(f / "release.json"); }, "release.json"},
      {"5.0.2", [](auto&, const fs::path& f) { write_file(f / "release.json", "{\"version\": "); },
       "release.json: "},
      {"5.0.3",
       [](auto&, const fs::path& f) { edit_manifest(f, [](json& m) { m["version"] = "5.0.99"; }); },
       "names version 5.0.99"},
      {"5.0.4",
       [](auto&, const fs::path& f) { fs::remove(f / "lanjian-5.0.4-linux-x86_64.tar.gz"); },
       "is not a file in the folder"},
      {"5.0.5",
       [](auto&, const fs::path& f) {
         fs::remove(f / "lanjian-5.0.5-linux-x86_64.tar.gz.minisig");
       },
       "the signature of lanjian-5.0.5-linux-x86_64.tar.gz"},
      {"5.0.6",
       [](auto&, const fs::path& f) {
         // The version folder is dir/releases/5.0.6, so "../../secret.txt" climbs to dir, where
         // the fixture wrote secret.txt.
         edit_manifest(f, [](json& m) { m["artifacts"][0]["file"] = "../../secret.txt"; });
       },
       "\"../../secret.txt\" is not a plain file name"},
      {"5.0.7",
       [](const fs::path& root, const fs::path& f) {
         const fs::path file = f / "lanjian-5.0.7-linux-x86_64.tar.gz";
         fs::remove(file);
         // The artifact's name now links to the secret beside the releases folder, so the server
         // must refuse the link even though its target is a real file.
         fs::create_symlink(root.parent_path() / "secret.txt", file);
       },
       "is not a file in the folder"},
      {"5.0.8", [](auto&, const fs::path& f) { write_file(f / "notes.md", "caf\xe9 au lait"); },
       "is not UTF-8 text"},
      {"5.0.9",
       [](auto&, const fs::path& f) {
         // A string where the manifest needs an object.
         edit_manifest(f, [](json& m) { m["minimum_os"] = "5.10"; });
       },
       "minimum_os is not an object"},
      {"5.0.10",
       [](const fs::path& root, const fs::path& f) {
         // A link to a well-formed release kept outside the releases folder.
         const fs::path outside = root.parent_path() / "outside";
         fs::create_directories(outside);
         // Moves the whole well-formed folder out and puts a link in its place, so the link itself
         // is the only fault.
         fs::rename(f, outside / "5.0.10");
         fs::create_symlink(outside / "5.0.10", f);
       },
       "a symbolic link"},
      {"5.0.11",
       [](auto&, const fs::path& f) { edit_manifest(f, [](json& m) { m["artifacts"] = "all"; }); },
       "no list \"artifacts\""},
      {"5.0.12", [](auto&, const fs::path& f) { write_file(f / "release.json", "[]"); },
       "release.json is not an object"},
      {"5.0.13",
       [](auto&, const fs::path& f) {
         edit_manifest(f, [](json& m) { m["artifacts"][0].erase("arch"); });
       },
       "no text \"arch\""},
      {"latest", [](auto&, const fs::path&) {}, "the name is not a semantic version"},
  };
  return cases;
}

class MalformedReleases : public ::testing::Test {
 protected:
  // Builds dir/releases with the good 1.0.0, then every broken case, then a hidden folder; it runs
  // while server_ is initialised, so the tree is complete before the server starts.
  static fs::path releases(const fs::path& dir) {
    const fs::path root = dir / "releases";
    write_file(dir / "secret.txt", "a secret beside the releases");
    publish(root, {"1.0.0", {portable("1.0.0")}});
    for (const Broken& broken : broken_releases()) {
      // publish returns the new version folder for breaks to damage, so each case differs from a
      // valid portable release by one fault.
      broken.breaks(root, publish(root, {broken.version, {portable(broken.version)}}));
    }
    // A folder still being copied in is not read at all.
    write_file(publish(root, {"5.0.14", {portable("5.0.14")}}) / "release.json", "{");
    // The leading dot marks a folder still being copied in; the test checks that "5.0.14" never
    // appears on standard error.
    fs::rename(root / "5.0.14", root / ".5.0.14");
    return root;
  }

  // Declared before server_, so the directory exists when the server starts and is removed only
  // after the server is destroyed.
  TempDir dir_;
  RunningServer server_{dir_.path() / "server", {"--releases", releases(dir_.path()).string()}};
  httplib::Client client_ = server_.client();
};

TEST_F(MalformedReleases, AreLeftOutAndReportedOnceWhileTheGoodOneIsServed) {
  // Two rounds, so requests made after the folders were read still serve 1.0.0, and the once-only
  // check below covers both rounds.
  for (int round = 0; round < 2; ++round) {
    // The only good release is 1.0.0, so an update check from 0.1.0 must offer it and none of the
    // newer broken 5.0.x versions.
    const auto answer = client_.Get("/api/desktop/update/linux/x86_64/0.1.0");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body)["version"], "1.0.0");
    const auto page = client_.Get("/download/");
    ASSERT_TRUE(page);
    // "5.0." matches any listed broken version, including 5.0.10 through 5.0.13.
    EXPECT_EQ(page->body.find("5.0."), std::string::npos);
    EXPECT_EQ(page->body.find("latest"), std::string::npos);
  }
  // Every broken version's artifact gives 404, including 5.0.10, whose link target is itself well
  // formed.
  for (const Broken& broken : broken_releases()) {
    SCOPED_TRACE(broken.version);
    const std::string version = broken.version;
    const auto download =
        client_.Get("/download/" + version + "/lanjian-" + version + "-linux-x86_64.tar.gz");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 404);
  }

  // Stopping the server yields its whole standard error in stopped.err, which is shown if the exit
  // status is not 0.
  const auto stopped = server_.stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  for (const Broken& broken : broken_releases()) {
    SCOPED_TRACE(broken.version);
    const std::string folder = (dir_.path() / "releases" / broken.version).string();
    // The ": " after the path keeps the search for 5.0.1 from matching the reports of 5.0.10
    // through 5.0.13.
    const auto first = stopped.err.find(folder + ": ");
    ASSERT_NE(first, std::string::npos) << stopped.err;
    // If the report is the last line and has no newline, line_end is npos and substr takes the
    // rest of the text.
    const auto line_end = stopped.err.find('\n', first);
    EXPECT_NE(stopped.err.substr(first, line_end - first).find(broken.reported), std::string::npos)
        << stopped.err.substr(first, line_end - first);
    // A second search from the end of the first report finds any repeat, whichever request caused
    // it.
    EXPECT_EQ(stopped.err.find(folder + ": ", line_end), std::string::npos) << "reported twice";
  }
  EXPECT_EQ(stopped.err.find("5.0.14"), std::string::npos);
}

}  // namespace
}  // namespace lanjian::testing
