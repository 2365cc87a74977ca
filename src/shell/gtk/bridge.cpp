#include "shell/gtk/bridge.h"

#include <glib.h>

#include <memory>
#include <utility>

#include "lib/vault.h"
#include "shell/gtk/glib_handles.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/page_message.h"
#include "shell/gtk/page_origin.h"
#include "shell/gtk/shell_calls.h"

namespace lanjian::gtk {
namespace {

constexpr const char* kVaultHandler = "vault";
constexpr const char* kShellHandler = "shell";

// A reply the page waits for, held until the answer is ready. The JavaScript context of the
// incoming message is kept with it: the answer must be built there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  // On the main thread only.
  void send(const Result<std::string>& answer, const FailureWords& words) {
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, words(answer.error()).c_str());
      return;
    }
    const GObjectPtr<JSCValue> text(jsc_value_new_string(context_.get(), answer->c_str()));
    webkit_script_message_reply_return_value(reply_, text.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

std::string message_text(JSCValue* value) {
  const GText text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace

struct Bridge::Sender {
  Bridge* bridge;
  WebKitWebView* view;
  std::string window;
  bool vault;
};

Bridge::Bridge(Tasks& tasks, PageCall vault, PageCall shell, FailureWords words)
    : tasks_(tasks), vault_(std::move(vault)), shell_(std::move(shell)), words_(std::move(words)) {}

void Bridge::attach(WebKitWebView* view, std::string_view window) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  for (const bool vault : {true, false}) {
    const char* name = vault ? kVaultHandler : kShellHandler;
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + name;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(on_message),
        new Sender{this, view, std::string(window), vault},
        [](gpointer data, GClosure*) { delete static_cast<Sender*>(data); }, GConnectFlags{});
  }
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer data) {
  const Sender& sender = *static_cast<Sender*>(data);
  sender.bridge->serve(sender, value, reply);
  return TRUE;
}

void Bridge::serve(const Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The views refuse every other origin, but the check stands on its own: whatever the
  // view shows when the message arrives must be our page.
  const char* shown = webkit_web_view_get_uri(sender.view);
  if (!shown || !is_page_url(shown)) return pending->send(fail(ErrorCode::foreign_sender), words_);
  auto message = read_page_message(message_text(value));
  if (!message) return pending->send(message.failure(), words_);

  const Lane lane = sender.vault ? vault_lane(message->action) : shell_call_lane(message->action);
  const PageCall& call = sender.vault ? vault_ : shell_;
  // The reply and its JavaScript context are WebKit's objects, and only the main thread may
  // let go of them: a worker that dropped the last reference would tear down the context
  // there (WebKit gives up its own after ten idle seconds) while the main thread uses it.
  // So the worker hands its reference on with the answer and keeps none.
  const auto started = tasks_.spawn(lane, [this, &call, pending, message = std::move(*message),
                                           window = sender.window]() mutable {
    auto answer = std::make_shared<Result<std::string>>(
        call(message.action, message.payload, Caller(window, message.held)));
    post_to_main([this, pending = std::move(pending), answer] { pending->send(*answer, words_); });
  });
  if (!started) pending->send(started.error(), words_);
}

}  // namespace lanjian::gtk
