// A download is kept only when its minisign signature verifies against the bundle's key and
// states the offered version; every other download is refused with its reason and deleted.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "failure_text.h"
#include "updater/minisign.h"
#include "updater/updater_fixture.h"

namespace lanjian::testing {
namespace {

using Sign = std::function<std::string(const std::filesystem::path&)>;

// Adds nothing to UpdaterTest; it only gives these tests a fixture name of their own.
class Verification : public UpdaterTest {};

TEST_F(Verification, RefusesEverySignatureButTheOneForThisVersionByThisKey) {
  // A second signing key, whose signatures must be refused as another key's even when they state
  // the right version.
  const SigningKey other(temp_.path() / "other-key");
  const auto& key = key_;
  // The file the server sends instead of the signed one, when it does.
  const auto truncated = [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); };
  // Flips the lowest bit of the middle byte, so the size stays the same while the content differs;
  // a 1000-byte tarball would have byte 500 changed.
  const auto altered = [](std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    return bytes;
  };
  // Signs with the true key for 0.9.0, then rewrites the trusted comment to 2.0.0. The 13 is the
  // length of "version:0.9.0", so only that span changes, and the signature over the comment no
  // longer matches.
  const auto comment_replaced = [&key](const std::filesystem::path& file) {
    std::string text = key.sign(file, "version:0.9.0");
    const auto at = text.find("version:0.9.0");
    return text.replace(at, 13, "version:2.0.0");
  };
  // Each case pairs a way to sign the tarball with an optional change to what the server serves,
  // and the error code expected.
  const struct Case {
    const char* name;
    Sign sign;
    std::function<std::string(std::string)> served;
    std::optional<ErrorCode> refusal;  // nothing: accepted
  } cases[] = {
      {"signed for this version",
       [&](auto f) { return key.sign(f, "version:2.0.0"); },
       {},
       std::nullopt},
      {"the version among other words",
       [&](auto f) { return key.sign(f, "timestamp:1 file:x version:2.0.0\thashed"); },
       {},
       std::nullopt},
      {"no stated version",
       [&](auto f) { return key.sign(f, std::nullopt); },
       {},
       ErrorCode::update_no_version},
      {"a stated version without a value",
       [&](auto f) { return key.sign(f, "version:"); },
       {},
       ErrorCode::update_no_version},
      {"two stated versions",
       [&](auto f) { return key.sign(f, "version:2.0.0 version:1.0.1"); },
       {},
       ErrorCode::update_several_versions},
      {"signed for another version",
       [&](auto f) { return key.sign(f, "version:1.9.0"); },
       {},
       ErrorCode::update_version_mismatch},
      {"another key",
       [&](auto f) { return other.sign(f, "version:2.0.0"); },
       {},
       ErrorCode::update_other_key},
      {"a trusted comment changed after signing",
       comment_replaced,
       {},
       ErrorCode::update_forged_comment},
      {"a legacy signature",
       [&](auto f) { return key.sign(f, "version:2.0.0", true); },
       {},
       ErrorCode::update_legacy_signature},
      {"not a signature",
       [](auto) { return std::string("untrusted comment: x\nnonsense\n"); },
       {},
       ErrorCode::update_unreadable_signature},
      {"a truncated file", [&](auto f) { return key.sign(f, "version:2.0.0"); }, truncated,
       ErrorCode::update_file_mismatch},
      {"an altered file", [&](auto f) { return key.sign(f, "version:2.0.0"); }, altered,
       ErrorCode::update_file_mismatch},
  };
  // Every case republishes 2.0.0 and builds a fresh updater. The cache is wiped at the end of each
  // pass, so nothing downloaded in one case is seen by the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = offer_release("2.0.0", c.sign);
    // Replacing the published bytes after signing makes the server send a file that differs from
    // the one signed.
    if (c.served) server_.publish(tarball_name("2.0.0"), c.served(bytes));
    Updater& fresh = updater();
    const auto downloaded = fresh.call("download", check_handle());
    // An accepted download leaves exactly the published bytes in the cache under the tarball's
    // name; a refused one leaves the cache empty.
    if (!c.refusal) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(read_file(cache() / tarball_name("2.0.0")), bytes);
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error().code, *c.refusal) << downloaded.error();
      EXPECT_TRUE(cached().empty()) << "the download is deleted";
    }
    std::filesystem::remove_all(cache());
  }
}

// The refusal text names the signing key's id first and the bundled key's id second, each as
// key_id_text prints it.
TEST_F(Verification, NamesBothKeysWhenAnotherKeySigned) {
  const SigningKey other(temp_.path() / "other-key");
  offer_release("2.0.0", [&](auto f) { return other.sign(f, "version:2.0.0"); });
  const auto downloaded = updater().call("download", check_handle());
  ASSERT_FALSE(downloaded);
  const auto ours = read_public_key(key_.bundled());
  const auto theirs = read_public_key(other.bundled());
  ASSERT_TRUE(ours && theirs);
  EXPECT_EQ(zh(downloaded.error()), "更新由另一把密钥签名，已拒绝（签名密钥 " +
                                        key_id_text(theirs->id) + "，应为 " +
                                        key_id_text(ours->id) + "）");
}

// A signature that names no version, another key or another version is refused before the
// file is fetched at all.
TEST_F(Verification, ARefusalOfTheSignatureAloneFetchesNothing) {
  // The signature states 1.5.0 while the offer is 2.0.0, a mismatch visible from the signature
  // alone, so the server records no download at all.
  offer_release("2.0.0", [&](auto f) { return key_.sign(f, "version:1.5.0"); });
  ASSERT_FALSE(updater().call("download", check_handle()));
  EXPECT_TRUE(server_.downloads().empty());
}

// Reads a bundled public key from its base64 text and checks that its id prints as the expected
// hex text.
TEST_F(Verification, TheBundledKeyReadsAsMinisignShowsIt) {
  // bundle.json's key, and minisign's own spelling of its id.
  const auto key = read_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzcxODJFNjI0MEY5OEU2QQpSV1JxanZsQVlp"
      "NFlkeTB5dG5jQU9DdVhYd3V6d2pIZmVKNjVPd09La202ZjYweXNnRU45eW94QQo=");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->id), "77182E6240F98E6A");
  // Empty text, text that is not base64 and a short base64 fragment must each fail with
  // update_unreadable_key rather than yield a key.
  for (const char* broken : {"", "not base64!", "dW50cnVzdGVk"}) {
    SCOPED_TRACE(broken);
    const auto refused = read_public_key(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::update_unreadable_key);
  }
}

}  // namespace
}  // namespace lanjian::testing
