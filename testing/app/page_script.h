// Window tests' hands in the page: the main loop run until an effect shows, and script run in a
// web view with its result as JSON. Test code only; main thread.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include <glib.h>
#include <webkit2/webkit2.h>

namespace test_support {

// Runs the main loop until `done` holds or `patience` passes; whether it came to hold.
inline bool run_loop_until(const std::function<bool()>& done, std::chrono::seconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(2000);
  }
  return true;
}

// Runs `body` as an async function of the page (it may await) and gives its result as JSON;
// none when no result came within `patience`.
inline std::optional<nlohmann::json> run_in_page(WebKitWebView* view, const std::string& body,
                                                 std::chrono::seconds patience) {
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& out = *static_cast<Outcome*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          gchar* text = jsc_value_to_json(value, 0);
          out.value =
              text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
          g_free(text);
          g_object_unref(value);
        }
        out.done = true;
      },
      &outcome);
  if (!run_loop_until([&] { return outcome.done; }, patience)) return std::nullopt;
  return outcome.value;
}

}  // namespace test_support
