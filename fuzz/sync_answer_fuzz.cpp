// The service's answers to a sync: the push's acknowledgements and the pull, applied to a
// real store with changes waiting. The first byte picks the answer and its status.

#include "account/sync_protocol.h"
#include "base/error_words.h"
#include "base/json_value.h"
#include "fuzz_support.h"
#include "store/store.h"

using namespace lanjian;

namespace {

// Built once per process and shared by every run, so merged pulls and applied acknowledgements
// pile up on top of the three prompts saved for the guest.
Store& store_with_pending_changes() {
  static Store store = [] {
    auto opened = Store::open(fuzz::scratch_dir());
    if (!opened) throw std::runtime_error(describe(opened.error()));
    for (int k = 0; k < 3; ++k) {
      Prompt prompt;
      prompt.title = "pending " + std::to_string(k);
      prompt.body = "body";
      if (auto saved = opened->save("guest", std::move(prompt)); !saved) {
        throw std::runtime_error(describe(saved.error()));
      }
    }
    return std::move(*opened);
  }();
  return store;
}

constexpr long kStatuses[] = {200, 201, 304, 400, 401, 500};

}  // namespace

// Bit 0 of the first byte chooses a pull over a push, and the bits above it pick the status. For
// 0x07, (7 >> 1) % 6 = 3 gives status 400 with a pull. The remaining bytes become the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Store& store = store_with_pending_changes();
  const long status = kStatuses[(data[0] >> 1) % std::size(kStatuses)];
  const HttpResponse response{
      .status = status, .headers = {}, .body = std::string(fuzz::text(data + 1, size - 1))};
  simdjson::dom::parser parser;
  if (data[0] & 1) {
    const auto prompts = read_pull_answer(parser, response);
    if (prompts) static_cast<void>(merge_pull(store, "guest", prompts->prompts));
    return 0;
  }
  const auto answer = parse_json(parser, response.body);
  if (!answer) return 0;
  // A push answer is applied to the store, then judged again by its status, both from the same
  // parsed body.
  static_cast<void>(apply_push_answer(store, "guest", *answer));
  static_cast<void>(push_outcome(status, *answer));
  return 0;
}
