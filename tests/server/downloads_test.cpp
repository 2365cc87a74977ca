// Downloads from a running lanjian-server's releases folder: byte ranges for resuming, only
// the files a release.json names, and the downloads page.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "release_folder.h"
#include "running_server.h"
#include "support/temp_dir.h"

namespace lanjian::testing {
namespace {

// The file the range and resume tests fetch from release 1.0.0; releases() writes 1000 patterned
// bytes under this name in the 1.0.0 folder.
constexpr const char* kArtifact = "lanjian-1.0.0-linux-x86_64.tar.gz";
// Written to secret.txt outside the releases root, and every refused request checks that its body
// lacks this text, so a leak fails even behind a 404.
constexpr const char* kSecret = "a secret beside the releases";
constexpr const char* kInRelease = "-----BEGIN PGP SIGNED MESSAGE-----\nSuite: stable\n";
// Name of the package in the APT pool, which holds the same 1000 bytes as the artifact, so
// artifact() also gives its expected body.
constexpr const char* kDeb = "lanjian_1.0.0_amd64.deb";

class Downloads : public ::testing::Test {
 protected:
  // Builds the releases tree before the server starts, since server_'s initializer calls it; it
  // returns the root passed as --releases. The 1.0.0 notes carry a script tag for the escaping
  // test on the page.
  static std::filesystem::path releases(const std::filesystem::path& dir) {
    const auto root = dir / "releases";
    publish(root, {"0.9.0", {portable("0.9.0")}, "旧版"});
    const auto folder =
        publish(root, {"1.0.0", {portable("1.0.0"), deb("1.0.0")}, "新版说明 <script>x</script>"});
    // An artifact of 1000 bytes that are not all alike, so a wrong offset shows.
    std::string bytes(1000, '\0');
    // Bytes cycle through 'a' to 'w' with period 23, so byte 990 is 'a' + 990 % 23 = 'b'; a slice
    // taken at a shifted offset then differs from the expected one.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    write_file(folder / kArtifact, bytes);
    write_file(dir / "secret.txt", kSecret);
    // A link inside a release folder that points at the secret; the test of
    // "/download/1.0.0/escape" expects a 404, so the link is not followed.
    std::filesystem::create_symlink(dir / "secret.txt", folder / "escape");
    // An APT repository beside the releases, with a link out of it at a file and at a folder.
    const auto apt = root / "apt";
    std::filesystem::create_directories(apt / "dists" / "stable");
    std::filesystem::create_directories(apt / "pool" / "main" / "l" / "lanjian");
    write_file(apt / "dists" / "stable" / "InRelease", kInRelease);
    write_file(apt / "pool" / "main" / "l" / "lanjian" / kDeb, bytes);
    // Release sits inside the apt tree but is a link to the secret, so /apt/dists/stable/Release
    // must 404 although its path looks legitimate.
    std::filesystem::create_symlink(dir / "secret.txt", apt / "dists" / "stable" / "Release");
    // A link from inside apt to the whole temporary directory, so /apt/outside/secret.txt would
    // reach the secret if links were followed.
    std::filesystem::create_symlink(dir, apt / "outside");
    return root;
  }

  // Reads the artifact straight from disk, so every expected body comes from the file itself
  // rather than from the server.
  std::string artifact() const { return read_file(dir_.path() / "releases" / "1.0.0" / kArtifact); }

  // Members are constructed in declaration order: dir_ must exist before server_ calls releases()
  // on its path, and client_ needs server_.
  TempDir dir_;
  RunningServer server_{dir_.path() / "server", {"--releases", releases(dir_.path()).string()}};
  httplib::Client client_ = server_.client();
};

TEST_F(Downloads, ServesOneByteRangeAndRefusesOnesOutsideTheFile) {
  struct Case {
    const char* range;  // nothing: no Range header
    int status;
    const char* content_range;
    // first and length pick the expected slice of the artifact; they are not used for 416 answers.
    std::size_t first;
    std::size_t length;
  };
  const Case cases[] = {
      {nullptr, 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=-10", 206, "bytes 990-999/1000", 990, 10},
      // A suffix longer than the file is the whole file; an end beyond it is cut to it.
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=500-99999", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      // Several ranges are not honoured: the whole file, as HTTP allows.
      {"bytes=0-1,5-6", 200, "", 0, 1000},
  };
  const std::string bytes = artifact();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no Range");
    httplib::Headers headers;
    if (c.range) headers.emplace("Range", c.range);
    const auto answer = client_.Get(std::string("/download/1.0.0/") + kArtifact, headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range);
    // Accept-Ranges is expected on every answer, 200 and 416 included, so a client learns it may
    // resume.
    EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes");
    if (c.status == 416) {
      // A refused range gets the JSON error body, not file bytes.
      EXPECT_EQ(nlohmann::json::parse(answer->body)["error"], "请求的范围超出了文件");
    } else {
      EXPECT_EQ(answer->body, bytes.substr(c.first, c.length));
      EXPECT_EQ(answer->get_header_value("Content-Type"), "application/octet-stream");
    }
  }
}

TEST_F(Downloads, AnInterruptedDownloadResumesWhereItStopped) {
  const std::string path = std::string("/download/1.0.0/") + kArtifact;
  // HEAD reports the full length with no body, which is what a client needs before it asks for the
  // rest of a file.
  const auto head = client_.Head(path);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "1000");
  EXPECT_EQ(head->body, "");
  // Split at 437: the first part covers bytes 0..436 (437 bytes) and the rest 437..999 (563
  // bytes); their concatenation must equal the file, so no byte is lost or repeated at the seam.
  const auto first = client_.Get(path, {{"Range", "bytes=0-436"}});
  const auto rest = client_.Get(path, {{"Range", "bytes=437-"}});
  ASSERT_TRUE(first && rest);
  EXPECT_EQ(first->body + rest->body, artifact());
}

TEST_F(Downloads, ServesASignatureAsText) {
  const std::string file = std::string(kArtifact) + ".minisig";
  const auto answer = client_.Get("/download/1.0.0/" + file);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, signature_text(kArtifact));
  // The signature is served as UTF-8 text, unlike the artifact's application/octet-stream.
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(Downloads, OnlyFilesNamedInAReleaseAreReachable) {
  // release.json and notes.md exist in the folder but are not named artifacts; the upper-case name
  // needs a case-sensitive match; the rest try raw and encoded traversal, an encoded slash in the
  // version, an encoded NUL, an unknown version, and a real file name under the wrong version.
  for (const char* path : {
           "/download/1.0.0/release.json",
           "/download/1.0.0/notes.md",
           "/download/1.0.0/escape",
           "/download/1.0.0/LANJIAN-1.0.0-linux-x86_64.tar.gz",
           "/download/1.0.0/../../secret.txt",
           "/download/1.0.0/..%2F..%2Fsecret.txt",
           "/download/1.0.0/%2E%2E%2F%2E%2E%2Fsecret.txt",
           "/download/%2E%2E/secret.txt",
           "/download/..%2F..%2F/secret.txt",
           "/download/1.0.0%2F..%2F..%2Fsecret.txt/x",
           "/download/1.0.0/lanjian-1.0.0-linux-x86_64.tar.gz%00.txt",
           "/download/2.0.0/lanjian-2.0.0-linux-x86_64.tar.gz",
           "/download/0.9.0/lanjian-1.0.0-linux-x86_64.tar.gz",
       }) {
    SCOPED_TRACE(path);
    const auto answer = client_.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    // The body is searched for the secret as well, so a 404 that still carried the file's text
    // fails.
    EXPECT_EQ(answer->body.find(kSecret), std::string::npos);
  }
}

// The releases folder's `apt` is served as a static host would serve it, so that
// "deb URL/apt stable main" works; it is not taken for a release.
TEST_F(Downloads, TheAptRepositoryIsServedFileByFileAndNothingBesideIt) {
  const auto in_release = client_.Get("/apt/dists/stable/InRelease");
  ASSERT_TRUE(in_release);
  EXPECT_EQ(in_release->status, 200);
  EXPECT_EQ(in_release->body, kInRelease);
  EXPECT_EQ(in_release->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  const std::string package = std::string("/apt/pool/main/l/lanjian/") + kDeb;
  const auto whole = client_.Get(package);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, artifact());
  EXPECT_EQ(whole->get_header_value("Content-Type"), "application/octet-stream");
  const auto part = client_.Get(package, {{"Range", "bytes=990-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, artifact().substr(990));

  // Directories, an empty path segment, the linked Release file and folder, raw and encoded
  // traversal, an encoded NUL and a release folder reached through /apt all get 404.
  for (const char* path : {
           "/apt/",
           "/apt/dists",
           "/apt/dists/stable/",
           "/apt/dists//stable/InRelease",
           "/apt/dists/stable/Release",
           "/apt/outside/secret.txt",
           "/apt/../secret.txt",
           "/apt/%2E%2E/secret.txt",
           "/apt/dists/%2E%2E/%2E%2E/%2E%2E/secret.txt",
           "/apt/.%2Fdists/stable/InRelease",
           "/apt/dists/stable/InRelease%00",
           "/apt/1.0.0/release.json",
       }) {
    SCOPED_TRACE(path);
    const auto answer = client_.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body.find(kSecret), std::string::npos);
  }
  // The page reads the releases folder, which reports each folder that is not a release.
  ASSERT_EQ(client_.Get("/download/")->status, 200);
  // stop() ends the server and returns its error output; after the page has read the releases
  // folder, that output must not mention apt.
  EXPECT_EQ(server_.stop().err.find("apt"), std::string::npos) << "the apt folder is no release";
}

TEST_F(Downloads, ThePageListsReleasesNewestFirstWithEscapedNotesAndLinks) {
  const auto page = client_.Get("/download/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  const std::string& html = page->body;
  const auto newer = html.find("<h2>1.0.0</h2>");
  const auto older = html.find("<h2>0.9.0</h2>");
  ASSERT_NE(newer, std::string::npos);
  ASSERT_NE(older, std::string::npos);
  // The 1.0.0 heading must come before the 0.9.0 heading in the page text.
  EXPECT_LT(newer, older);
  EXPECT_NE(html.find("新版说明 &lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  // Paired with the escaped notes above: the script tag survives only as text, and no raw script
  // tag appears anywhere on the page.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  for (const std::string link : {"/download/1.0.0/lanjian-1.0.0-linux-x86_64.tar.gz",
                                 "/download/1.0.0/lanjian-1.0.0-linux-x86_64.tar.gz.minisig",
                                 "/download/1.0.0/lanjian_1.0.0_amd64.deb",
                                 "/download/0.9.0/lanjian-0.9.0-linux-x86_64.tar.gz"}) {
    SCOPED_TRACE(link);
    // Each link must be on the page as an href and must also be served with 200 when followed.
    EXPECT_NE(html.find("href=\"" + link + "\""), std::string::npos);
    const auto followed = client_.Get(link);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
  }
  EXPECT_NE(html.find("便携版"), std::string::npos);

  const auto english = client_.Get("/download/", {{"Accept-Language", "en-US,en;q=0.9"}});
  // With English asked for, the page text changes while the product name stays as written.
  EXPECT_NE(english->body.find("Download 岚笺"), std::string::npos);
  EXPECT_NE(english->body.find("Portable · linux x86_64"), std::string::npos);

  const auto style = client_.Get("/style.css");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->status, 200);
  // The colours come from the application's page: every token the style uses is defined, for
  // the light and the dark scheme.
  const std::regex use(R"(var\((--[a-z-]+)\))");
  for (auto it = std::sregex_iterator(style->body.begin(), style->body.end(), use);
       it != std::sregex_iterator(); ++it) {
    // The token counts as defined when "--name:" appears anywhere in the stylesheet.
    EXPECT_NE(style->body.find((*it)[1].str() + ":"), std::string::npos) << (*it)[1];
  }
  EXPECT_NE(style->body.find("prefers-color-scheme: dark"), std::string::npos);
}

}  // namespace
}  // namespace lanjian::testing
