#pragma once

// GTK and WebKit may be touched only on the main thread. The core calls the shell from
// worker threads; these hand the work over and, where the caller needs the outcome, wait.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace lanjian::gtk {

// Queues `work` for the main loop and returns at once.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and returns once it has run. Called on the main thread it
// runs at once: queueing it there would wait for itself.
void run_on_main(const std::function<void()>& work);

template <typename Work>
auto call_on_main(Work&& work) -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  if constexpr (std::is_void_v<Value>) {
    run_on_main(work);
  } else {
    std::optional<Value> value;
    run_on_main([&] { value.emplace(work()); });
    return std::move(*value);
  }
}

}  // namespace lanjian::gtk
