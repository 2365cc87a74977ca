// The session protocol's lines: any bytes on standard input are answered line by line and
// the session goes on.

#include <optional>
#include <sstream>

#include "fuzz_support.h"
#include "shell/headless/session.h"

using namespace lanjian;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream out;
  LineWriter writer(out);
  HeadlessShell shell(writer);
  // The core answers with the payload it was given, so the answer splices what the session
  // passed on.
  SessionCore core{
      .vault = [](std::string_view, std::optional<std::string_view> payload, const Caller&)
          -> Result<std::string> { return std::string(payload.value_or("null")); },
      .receive_login = [](std::string_view) {},
  };
  std::istringstream in{std::string(fuzz::text(data, size))};
  Session(shell, writer, core).run(in);
  return 0;
}
