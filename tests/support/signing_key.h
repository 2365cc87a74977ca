#pragma once

// A throwaway minisign key pair made at test time with Debian's minisign (-W: no password),
// and signatures made with it as a release is signed.

#include <sodium.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/process.h"
#include "support/temp_dir.h"

namespace lanjian::testing {

inline constexpr const char* kMinisign = "/usr/bin/minisign";

class SigningKey {
 public:
  explicit SigningKey(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    run({"-G", "-W", "-p", public_file().string(), "-s", secret_file().string()});
  }

  // The public key as the bundle carries it: Base64 of the key file.
  [[nodiscard]] std::string bundled() const {
    const std::string file = read_file(public_file());
    std::string text(sodium_base64_encoded_len(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(file.data()),
                      file.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
  }

  // The text of the .minisig file for `file`: with `trusted_comment` when given, minisign's
  // own (a time stamp and the file name) otherwise; `legacy` signs the file itself, not
  // its hash.
  [[nodiscard]] std::string sign(const std::filesystem::path& file,
                                 const std::optional<std::string>& trusted_comment,
                                 bool legacy = false) const {
    const std::filesystem::path signature = folder_ / "made.minisig";
    std::vector<std::string> args = {"-S",          "-s", secret_file().string(), "-m",
                                     file.string(), "-x", signature.string()};
    if (trusted_comment) args.insert(args.end(), {"-t", *trusted_comment});
    if (legacy) args.push_back("-l");
    run(args);
    return read_file(signature);
  }

 private:
  [[nodiscard]] std::filesystem::path public_file() const { return folder_ / "key.pub"; }
  [[nodiscard]] std::filesystem::path secret_file() const { return folder_ / "key.sec"; }

  static void run(const std::vector<std::string>& args) {
    testing_support::Process minisign(kMinisign, args);
    const auto done = minisign.finish();
    if (done.status != 0) throw std::runtime_error("minisign failed: " + done.err);
  }

  std::filesystem::path folder_;
};

}  // namespace lanjian::testing
