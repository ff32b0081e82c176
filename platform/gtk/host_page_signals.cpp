// What a page may open (navigation and new windows stay on the app's origin; links go to the
// system browser), its permission requests, and its load and crash hooks into the App.

#include "platform/gtk/host_impl.h"

namespace kestrin::gtk {

// TRUE tells WebKit the decision was made here, so each case below must call use or ignore. Other
// decision types, such as responses, return FALSE and get WebKit's default handling.
gboolean GtkHost::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer p) {
  auto* w = static_cast<Window*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  switch (judge_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    case Navigation::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::kOpenExternally:
      // Ignoring the decision leaves the current page in place while the URL goes to the browser.
      webkit_policy_decision_ignore(decision);
      log::info(kLog, "window {}: {} opens in the system browser", w->config.label, target);
      w->impl->backends.open_externally(target);
      break;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      log::warn(kLog, "window {}: navigation to {} refused", w->config.label, target);
      break;
  }
  return TRUE;
}

// Returning null tells WebKit that no view was made, so window.open yields no window whatever the
// verdict. The URL is judged as a new window, and even kAllow ends in the refusal branch here.
GtkWidget* GtkHost::Impl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* w = static_cast<Window*>(p);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (judge_navigation(target, true) == Navigation::kOpenExternally) {
    log::info(kLog, "window {}: {} opens in the system browser", w->config.label, target);
    w->impl->backends.open_externally(target);
  } else {
    log::warn(kLog, "window {}: new window for {} refused", w->config.label, target);
  }
  return nullptr;
}

void GtkHost::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
  auto* w = static_cast<Window*>(p);
  // The redirected and committed events are skipped, so the App hears of a load only at its start
  // and its end.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  PageLoad load{
      event == WEBKIT_LOAD_STARTED ? PageLoad::Phase::kStarted : PageLoad::Phase::kFinished,
      w->config.label, uri ? uri : ""};
  if (w->impl->app) w->impl->app->page_load(load);
}

void GtkHost::Impl::on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer p) {
  auto* w = static_cast<Window*>(p);
  log::error(kLog, "window {}: web content process terminated ({})", w->config.label,
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended");
  App* app = w->impl->app;
  if (!app) return;
  bool handled = false;
  // One plugin with the hook is enough to count as handled, and that turns off the automatic
  // reload below, whatever the hook then does.
  for (const auto& plugin : app->plugins()) handled |= bool(plugin.on_web_content_terminated);
  // The label is copied because a hook may close this window, which would leave `w` dangling.
  // Afterwards the window is looked up again by this copy before its view is touched.
  std::string label = w->config.label;
  app->web_content_terminated(label);
  // Without a recovery hook, a blank window would stay blank.
  if (!handled && w->impl->find(label)) webkit_web_view_reload(view);
}

// Starts from a denial, so a request type not named here, such as geolocation, is refused. TRUE
// tells WebKit the request has been answered.
gboolean GtkHost::Impl::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                              gpointer) {
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    // Audio input only (the auto-sampler); never the camera.
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for microphone and camera together gives true && !true, so it is denied as a whole
    // and not narrowed to audio.
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
             WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    allow = true;
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace kestrin::gtk
