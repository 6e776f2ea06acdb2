#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/linux/glib_ptr.h"
#include "platform/linux/webkit_shell.h"

// The web side of the shell's windows. Main thread only.
namespace vemlar::platform {

// A browser profile that serves `site` as our own origin and keeps local storage in `data_dir`.
[[nodiscard]] GObjectPtr<WebKitWebContext> make_web_context(
    WebSite site, const std::optional<std::filesystem::path>& data_dir);

// A web view that never leaves our own origin, and the bridge between its page and the agent.
class WebPage : public std::enable_shared_from_this<WebPage> {
 public:
  using CallHandler = std::function<void(PageCall)>;

  // It shares the web process of `sibling`, if there is one: a process each would cost a window
  // most of its opening time and memory. A page that `holds_early_events` keeps each event that
  // comes before it listens to it, and hears it once it does: a window whose page is loaded again
  // as it shows is told what happened on the way, such as the sign-out that showed it.
  [[nodiscard]] static std::shared_ptr<WebPage> open(WebKitWebContext* context,
                                                     const WebPage* sibling, const WindowSpec& spec,
                                                     CallHandler on_call,
                                                     bool holds_early_events = false);

  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

  // Before its window goes: ends the page's scripts, and with them its calls, and sends no answer
  // that is still on its way.
  void leave();

  // A see-through page lets the desktop show where it draws nothing, which only a compositor can
  // do; without one it is drawn opaque and square (the page's root has the class "opaque").
  void set_see_through(bool see_through);

  void subscribe(std::string event);
  // Does nothing unless the page subscribed to `event`.
  void deliver(const std::string& event, const json::Value& payload);

 private:
  void guard_navigation();
  void install_bridge();
  void install_scripts();
  void apply_see_through();
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);

  GObjectPtr<WebKitWebView> view_;
  std::string label_;
  std::string address_;
  // WebKit offers a message handler to every frame and does not say which one used it. Only the
  // top frame of our own origin is told this secret.
  std::string key_;
  CallHandler on_call_;
  std::set<std::string> subscriptions_;
  bool holds_early_events_ = false;
  std::vector<std::pair<std::string, json::Value>> early_;
  bool transparent_ = false;
  bool see_through_ = false;
  // False once the page has left.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace vemlar::platform
