// The service's answer to the token exchange: its Set-Cookie headers and its `user`.
// Input: header lines ("name: value") up to an empty line, then the body.

#include <cctype>

#include "account/sign_in.h"
#include "fuzz_support.h"

using namespace lanjian;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text(data, size);
  HttpResponse response{.status = 200, .headers = {}, .body = {}};
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    response.headers.emplace_back(std::move(name), value);
  }
  response.body = input;
  static_cast<void>(read_exchange_answer(response));
  return 0;
}
