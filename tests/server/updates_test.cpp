// The update endpoint of a running lanjian-server over a releases folder: which release an
// installation is offered, in semantic-version order, for its own target and architecture.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "release_folder.h"
#include "running_server.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

using json = nlohmann::json;

// Fixture for each test: a fresh temporary folder, a server started on a releases folder that
// releases() fills, and a client bound to that server. The members must stay in this order,
// because server_ is built from dir_'s path and client_ from server_.
class Updates : public ::testing::Test {
 protected:
  // Returns `root` so that it can be called inside server_'s initializer. The folder is therefore
  // complete before the server starts reading it.
  static std::filesystem::path releases(const std::filesystem::path& root) {
    publish(root, {"0.9.0", {portable("0.9.0")}});
    publish(root, {"0.10.0-rc.1", {portable("0.10.0-rc.1")}});
    // 0.10.0 is the only release with notes and a minimum OS. Its notes mix markup, an ampersand,
    // quotes and a newline, so the offer test can check that they come back unchanged inside the
    // JSON.
    publish(root, {"0.10.0",
                   {portable("0.10.0"),
                    deb("0.10.0"),
                    {"linux", "x86_64", "server-deb", "lanjian-server_0.10.0_amd64.deb"}},
                   "修复了 <b>同步</b> & \"导出\"\n第二行",
                   json{{"linux", "5.10"}}});
    // rc.2 and rc.10 disagree under text order and numeric order. Whichever one is offered shows
    // how pre-release identifiers are compared.
    publish(root, {"0.11.0-rc.2", {portable("0.11.0-rc.2", "aarch64")}});
    publish(root, {"0.11.0-rc.10", {portable("0.11.0-rc.10", "aarch64")}});
    publish(root, {"0.12.0", {deb("0.12.0")}});
    return root;
  }

  // Joins the parts with plain "/" and encodes none of them. Headers let a test set
  // Accept-Language.
  httplib::Result check(const std::string& target, const std::string& arch,
                        const std::string& version, const httplib::Headers& headers = {}) {
    return client_.Get("/api/desktop/update/" + target + "/" + arch + "/" + version, headers);
  }

  TempDir dir_;
  // The server's data folder sits beside the releases folder, under the same temporary folder.
  RunningServer server_{dir_.path() / "server",
                        {"--releases", releases(dir_.path() / "releases").string()}};
  httplib::Client client_ = server_.client();
};

TEST_F(Updates, OffersTheNewestNewerReleaseForTheTargetAndArchitecture) {
  struct Case {
    const char* target;
    const char* arch;
    const char* current;
    int status;
    const char* offered;
  };
  // A case expects either 200 with the offered version in the JSON body or 204 with an empty body.
  // For example, aarch64 at 0.10.0 sees only 0.11.0-rc.2 and rc.10 and is offered rc.10. At 0.11.0
  // it gets 204, because a release is newer than its pre-releases. "Linux" gets 204, so the target
  // is matched case by case.
  const Case cases[] = {
      // As text, "0.9.0" sorts after "0.10.0".
      {"linux", "x86_64", "0.9.0", 200, "0.10.0"},
      {"linux", "x86_64", "0.2.0", 200, "0.10.0"},
      // A release follows its pre-releases.
      {"linux", "x86_64", "0.10.0-rc.1", 200, "0.10.0"},
      {"linux", "x86_64", "0.10.0-alpha", 200, "0.10.0"},
      // 0.11.0-rc.* are for aarch64 and 0.12.0 has no portable build.
      {"linux", "x86_64", "0.10.0", 204, nullptr},
      // Build metadata does not make a version newer or older.
      {"linux", "x86_64", "0.10.0+build.7", 204, nullptr},
      {"linux", "x86_64", "0.12.0", 204, nullptr},
      {"linux", "x86_64", "1.0.0", 204, nullptr},
      // Numeric pre-release identifiers compare as numbers: rc.10 follows rc.2.
      {"linux", "aarch64", "0.10.0", 200, "0.11.0-rc.10"},
      {"linux", "aarch64", "0.11.0-rc.2", 200, "0.11.0-rc.10"},
      {"linux", "aarch64", "0.11.0-rc.10", 204, nullptr},
      {"linux", "aarch64", "0.11.0", 204, nullptr},
      {"windows", "x86_64", "0.1.0", 204, nullptr},
      {"linux", "riscv64", "0.1.0", 204, nullptr},
      {"Linux", "x86_64", "0.1.0", 204, nullptr},
  };
  for (const Case& c : cases) {
    // Names the failing case, since every case fails on the same line.
    SCOPED_TRACE(std::string(c.target) + "/" + c.arch + "/" + c.current);
    const auto answer = check(c.target, c.arch, c.current);
    // Stops the test when no response came at all, before `answer->` is used.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << answer->body;
    if (c.offered) {
      EXPECT_EQ(json::parse(answer->body)["version"], c.offered);
    } else {
      EXPECT_EQ(answer->body, "");
    }
  }
}

// The offer made to 0.9.0 on linux/x86_64 (0.10.0) is checked field by field. Its url is then
// fetched to confirm that it serves the published artifact.
TEST_F(Updates, TheOfferCarriesNotesSignatureAndADownloadThatServesTheArtifact) {
  const auto answer = check("linux", "x86_64", "0.9.0");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  const std::string file = "lanjian-0.10.0-linux-x86_64.tar.gz";
  const json expected = {
      {"version", "0.10.0"},
      {"notes", "修复了 <b>同步</b> & \"导出\"\n第二行"},
      {"pub_date", "2026-12-13T10:00:00Z"},
      {"url", server_.url() + "/download/0.10.0/" + file},
      {"signature", signature_text(file)},
      {"minimum_os", {{"linux", "5.10"}}},
  };
  // The parsed comparison reports a content difference on its own. The byte comparison that
  // follows catches only key order or spacing.
  EXPECT_EQ(json::parse(answer->body), expected);
  // Keys in ascending order, as every JSON value the system builds.
  EXPECT_EQ(answer->body, expected.dump());

  const auto download = client_.Get("/download/0.10.0/" + file);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, artifact_bytes(file));
}

TEST_F(Updates, ACurrentVersionThatIsNotSemanticIsRefusedClearly) {
  // Each version breaks the grammar in a different way: a missing part, a prefix, a leading zero
  // in the core or in a numeric pre-release, an empty pre-release or build, a word, an extra part
  // or an empty part.
  for (const char* version :
       {"0.9", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "latest", "1.0.0.0", "1..0"}) {
    SCOPED_TRACE(version);
    const auto answer = check("linux", "x86_64", version);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(json::parse(answer->body)["error"], "当前版本号无效：应为语义化版本（如 1.2.3）");
  }
  // Without Accept-Language the error comes in the default language, as checked above. An "en"
  // header switches it to English.
  const auto english = check("linux", "x86_64", "latest", {{"Accept-Language", "en"}});
  EXPECT_EQ(json::parse(english->body)["error"],
            "The current version is not a semantic version (such as 1.2.3)");
}

TEST_F(Updates, AnEncodedSeparatorSeparatesLikeAPlainOne) {
  // The path is decoded before it is split, so no part ever holds a "/".
  const auto encoded = client_.Get("/api/desktop/update/linux%2Fx86_64/0.9.0");
  const auto plain = check("linux", "x86_64", "0.9.0");
  ASSERT_TRUE(encoded && plain);
  EXPECT_EQ(encoded->status, 200);
  EXPECT_EQ(encoded->body, plain->body);
  // The decoded "..%2F.." adds path segments rather than climbing folders. Like an extra or a
  // missing segment, it leaves no matching route, so each path gets 404.
  for (const char* path :
       {"/api/desktop/update/linux/x86_64/..%2F..%2F0.1.0",
        "/api/desktop/update/linux/x86_64/0.1.0/extra", "/api/desktop/update/linux/x86_64"}) {
    SCOPED_TRACE(path);
    const auto answer = client_.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
  }
}

// Started without --releases, the server offers nothing (204). The downloads page still answers
// 200 and says that there is nothing to download.
TEST(UpdatesWithoutReleases, NothingIsOfferedAndTheDownloadsPageSaysSo) {
  TempDir dir;
  RunningServer server(dir.path() / "server");
  httplib::Client client = server.client();
  const auto answer = client.Get("/api/desktop/update/linux/x86_64/0.1.0");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 204);
  const auto page = client.Get("/download/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("暂时没有可下载的版本"), std::string::npos);
}

// The missing folder is caught before serving. The process exits with status 1 and a single stderr
// line that names the path.
TEST(UpdatesWithoutReleases, AReleasesFolderThatIsNotThereStopsTheStart) {
  TempDir dir;
  const std::string missing = (dir.path() / "no-such-folder").string();
  testing_support::Process server(
      LANJIAN_SERVER_PATH,
      {"--data-dir", (dir.path() / "server").string(), "--listen",
       "127.0.0.1:" + std::to_string(free_port()), "--releases", missing, "serve"});
  const auto finished = server.finish();
  EXPECT_EQ(finished.status, 1);
  EXPECT_EQ(finished.err, "lanjian-server: --releases: " + missing + " is not a folder\n");
}

}  // namespace
}  // namespace lanjian::testing
