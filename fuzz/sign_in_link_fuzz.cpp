// A link delivered to the application's scheme, checked against a pending sign-in.

#include "account/sign_in.h"
#include "base/error_words.h"
#include "fuzz_support.h"
#include "store/store.h"

using namespace lanjian;

namespace {

Store& pending_sign_in() {
  static Store store = [] {
    auto opened = Store::open(fuzz::scratch_dir());
    if (!opened) throw std::runtime_error(describe(opened.error()));
    // The seeds carry this state, so the fuzzer starts from links that pass the check.
    if (auto begun = begin_sign_in(*opened, std::string(64, 'a')); !begun) {
      throw std::runtime_error(describe(begun.error()));
    }
    return std::move(*opened);
  }();
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Store& store = pending_sign_in();
  const auto query = read_sign_in_link(fuzz::text(data, size));
  if (!query) return 0;
  if (check_pending_sign_in(store, *query)) static_cast<void>(sign_in_token(*query));
  return 0;
}
