#pragma once

// Drives the test's own GTK main loop: turning it until something holds, and running a
// script in a web view's page for its value.

#include <glib.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace lanjian::gtk {

// Turns the main loop until `done` holds; false when `patience` runs out.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  static_cast<void>(pump_until([] { return false; }, time));
}

// The body of an async JavaScript function run in the view's page; its value as text.
inline std::string run_script(WebKitWebView* view, const char* body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& outcome = *static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          outcome.text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          outcome.text = std::string("script failed: ") + error->message;
          g_error_free(error);
        }
        outcome.done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; }));
  return outcome.text;
}

}  // namespace lanjian::gtk
