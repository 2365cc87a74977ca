#include "shell/gtk/page_view.h"

#include <string>

#include "shell/gtk/glib_handles.h"
#include "shell/gtk/page_origin.h"

namespace lanjian::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Asked for a new view (window.open, a link with a target): none is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// A crashed web process would leave a blank window; the page reloads and asks the core for
// its snapshot again, nothing of the library is lost.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

// The page is a list and a form: it draws well without the GPU, and leaving hardware
// acceleration off keeps the GL stack out of the web process (about 85 MiB less for an
// application that idles in the tray).
WebKitSettings* page_settings() {
  return webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-access-clipboard", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
}

}  // namespace

WebKitWebView* create_page_view(WebKitWebContext* context, WebKitWebView* related, Bridge& bridge,
                                std::string_view page) {
  const GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  const GObjectPtr<WebKitSettings> settings(page_settings());
  WebKitWebView* view =
      related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", manager.get(), "settings",
                                             settings.get(), nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", manager.get(), "settings",
                                             settings.get(), nullptr));
  bridge.attach(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  webkit_web_view_load_uri(view, page_url(page).c_str());
  return view;
}

}  // namespace lanjian::gtk
