// Downloading an offered build into the cache folder: progress as it arrives, resumed with
// a Range after an interruption, started over cleanly when the server sends the whole file.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "failure_text.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

constexpr std::size_t kCut = 300000;

class Download : public UpdaterTest {
 protected:
  // A release big enough to arrive in many pieces (random bytes: gzip cannot shrink them).
  std::string offer_big_release() {
    std::mt19937 random(13);
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    auto entries = release_entries("2.0.0");
    entries.push_back(tar_file("2.0.0/share/data.bin", noise));
    return offer_release("2.0.0", {}, entries);
  }

  [[nodiscard]] std::filesystem::path whole() const { return cache() / tarball_name("2.0.0"); }
  [[nodiscard]] std::filesystem::path part() const { return whole().string() + ".part"; }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
  DownloadProgress record = [this](std::uint64_t done, std::uint64_t total) {
    reports_.emplace_back(done, total);
  };
};

TEST_F(Download, ReportsProgressAsItArrivesAndKeepsTheVerifiedFile) {
  const std::string bytes = offer_big_release();
  Updater& downloading = updater();
  const auto done = downloading.call("download", check_handle(), record);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, R"({"ok":true})");
  EXPECT_EQ(read_file(whole()), bytes);
  EXPECT_EQ(cached(), std::vector<std::string>{tarball_name("2.0.0")});

  ASSERT_GE(reports_.size(), 2u);
  // At most one report per percent: enough for a status line, few enough for a page.
  EXPECT_LE(reports_.size(), 101u);
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    EXPECT_EQ(reports_[i].second, bytes.size());
    if (i > 0) {
      EXPECT_GT(reports_[i].first, reports_[i - 1].first);
    }
  }
  EXPECT_EQ(reports_.back().first, bytes.size());
}

TEST_F(Download, AnInterruptedDownloadResumesWhereItStopped) {
  const std::string bytes = offer_big_release();
  Updater& downloading = updater();
  const std::string handle = check_handle();
  server_.cut_next_download_after(kCut);
  const auto interrupted = downloading.call("download", handle, record);
  ASSERT_FALSE(interrupted);
  EXPECT_TRUE(said(interrupted.error()).starts_with("下载更新中断：")) << interrupted.error();
  EXPECT_EQ(read_file(part()), bytes.substr(0, kCut));
  EXPECT_FALSE(std::filesystem::exists(whole()));

  reports_.clear();
  ASSERT_TRUE(downloading.call("download", handle, record));
  EXPECT_EQ(read_file(whole()), bytes);
  EXPECT_FALSE(std::filesystem::exists(part()));
  const auto downloads = server_.downloads();
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(downloads[0].range, "");
  EXPECT_EQ(downloads[1].range, "bytes=" + std::to_string(kCut) + "-");
  // The percentage goes on from where the first attempt stopped.
  ASSERT_FALSE(reports_.empty());
  EXPECT_GT(reports_.front().first, kCut);
  EXPECT_EQ(reports_.back(),
            std::make_pair(std::uint64_t{bytes.size()}, std::uint64_t{bytes.size()}));
}

TEST_F(Download, AServerThatIgnoresTheRangeGivesAFreshStart) {
  const std::string bytes = offer_big_release();
  Updater& downloading = updater();
  const std::string handle = check_handle();
  server_.cut_next_download_after(kCut);
  ASSERT_FALSE(downloading.call("download", handle));
  server_.ignore_ranges();
  const auto done = downloading.call("download", handle);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(whole()), bytes);
  EXPECT_EQ(server_.downloads().back().range, "bytes=" + std::to_string(kCut) + "-");
}

// What an earlier run left: a partial file that is already whole (the server has nothing
// beyond it), or one longer than the file, which cannot be a beginning of it.
TEST_F(Download, APartialFileTheServerHasNothingBeyondIsWholeOrStartedOver) {
  const std::string bytes = offer_big_release();
  for (const std::string& left : {bytes, bytes + "trailing junk"}) {
    SCOPED_TRACE(left.size());
    std::filesystem::create_directories(cache());
    write_file(part(), left);
    Updater& downloading = updater();
    const auto done = downloading.call("download", check_handle());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(whole()), bytes);
    std::filesystem::remove_all(cache());
  }
}

TEST_F(Download, KeepsOnlyTheOfferedVersionInTheCache) {
  std::filesystem::create_directories(cache());
  write_file(cache() / (tarball_name("1.5.0") + ".part"), "an older attempt");
  write_file(cache() / tarball_name("1.6.0"), "an older download");
  offer_release("2.0.0");
  ASSERT_TRUE(updater().call("download", check_handle()));
  EXPECT_EQ(cached(), std::vector<std::string>{tarball_name("2.0.0")});
}

TEST_F(Download, AFileTheServerDoesNotHaveIsRefusedWithItsAnswer) {
  offer_release("2.0.0");
  const std::string signature = key_.sign(temp_.path() / tarball_name("2.0.0"), "version:2.0.0");
  server_.answer_check(200, nlohmann::json{{"version", "2.0.0"},
                                           {"url", server_.download_url("gone.tar.gz")},
                                           {"signature", signature}}
                                .dump());
  const auto refused = updater().call("download", check_handle());
  ASSERT_FALSE(refused);
  EXPECT_EQ(said(refused.error()), "下载更新失败：服务器返回 404");
  EXPECT_FALSE(std::filesystem::exists(whole()));
}

}  // namespace
}  // namespace lanjian::testing
