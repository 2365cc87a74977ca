#pragma once

// Fetching an update's file over HTTP into a partial file that survives an interruption:
// the next attempt asks only for the bytes still missing (Range), and starts over when the
// server answers with the whole file instead.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace lanjian {

// Bytes in the partial file so far, and the file's whole size (0 while unknown).
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Appends to `part` what is missing of the file at `url` (http or https; redirects to the
// same schemes are followed) until it is whole. A failure leaves what arrived in `part`.
[[nodiscard]] Result<void> download_resuming(const std::string& url,
                                             const std::filesystem::path& part,
                                             const DownloadProgress& progress);

}  // namespace lanjian
