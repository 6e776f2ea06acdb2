#include "platform/linux/web_page.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"
#include "core/random.h"
#include "platform/linux/glib_signal.h"
#include "platform/linux/main_thread.h"

namespace vemlar::platform {
namespace {

constexpr const char* kScheme = "vemlar";
constexpr std::string_view kRoot = "vemlar://app/";
constexpr auto kReloadDelay = std::chrono::seconds(1);
constexpr size_t kMostEarlyEvents = 32;

// A function of the window's label and the bridge's key.
constexpr std::string_view kBridgeScript = R"js((label, key) => {
  const port = window.webkit.messageHandlers.vemlar;
  const listeners = new Set();
  // What came before the page first listened to it, as to a page that the agent loads afresh
  // when it shows its window again.
  const heard = new Set();
  const early = [];
  const invoke = async (command, args = {}) => {
    const answer = JSON.parse(await port.postMessage(JSON.stringify({ key, command, args })));
    if ("error" in answer) throw answer.error;
    return answer.value;
  };
  const listen = async (event, handler) => {
    const listener = { event, handler };
    await invoke("event:listen", { event });
    listeners.add(listener);
    heard.add(event);
    for (let i = early.findIndex((held) => held.event === event); i >= 0;
         i = early.findIndex((held) => held.event === event)) {
      const [{ payload }] = early.splice(i, 1);
      queueMicrotask(() => handler(JSON.parse(payload)));
    }
    return () => void listeners.delete(listener);
  };
  const emit = async (event, payload) => void (await invoke("event:emit", { event, payload }));
  // The payload comes as JSON text: read as a script, a member such as "__proto__" would change
  // the object instead of being one of its members. Each listener gets a copy of its own.
  const deliver = (event, payload) => {
    if (!heard.has(event) && early.length < 32) early.push({ event, payload });
    for (const listener of listeners) {
      if (listener.event === event) queueMicrotask(() => listener.handler(JSON.parse(payload)));
    }
  };
  Object.defineProperties(window, {
    __VEMLAR__: { value: Object.freeze({ label, invoke, listen, emit }) },
    __VEMLAR_DELIVER__: { value: deliver },
  });
})js";

struct Message {
  std::string key;
  std::string command;
  json::Value args;

  static constexpr auto json_record() {
    return json::record(json::field("key", &Message::key),
                        json::field("command", &Message::command),
                        json::field("args", &Message::args));
  }
};

bool is_ours(const char* address) {
  return address != nullptr && std::string_view(address).starts_with(kRoot);
}

void serve(WebKitURISchemeRequest* request, const WebSite& site) {
  if (!is_ours(webkit_uri_scheme_request_get_uri(request))) {
    const CPtr<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page"));
    return webkit_uri_scheme_request_finish_error(request, error.get());
  }

  const WebSite::File file = site.serve(webkit_uri_scheme_request_get_path(request));
  const auto size = static_cast<gssize>(file.bytes.size());
  const GObjectPtr<GInputStream> body(
      g_memory_input_stream_new_from_data(g_memdup2(file.bytes.data(), size), size, g_free));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), file.content_type.c_str());
  SoupMessageHeaders* const headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file.content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", site.security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

using ReplyPtr = CPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A reply to a page that has gone, even the error WebKit sends for a reply let go unanswered,
// leaves the web process that all the pages share spinning, so that no window answers any more.
// Such replies are kept, unanswered. There are few: a page's calls end when it leaves.
void keep_unanswered(ReplyPtr reply) {
  static auto* const kept = new std::vector<ReplyPtr>;
  kept->push_back(std::move(reply));
}

// Answers one message. The result may be called and dropped on any thread, while WebKit's objects
// are only ever touched on the main one.
std::function<void(PageCall::Answer)> replier(std::weak_ptr<const bool> open, JSCValue* message,
                                              WebKitScriptMessageReply* reply) {
  struct Pending {
    GObjectPtr<JSCContext> context;
    ReplyPtr reply;
    std::weak_ptr<const bool> open;

    [[nodiscard]] bool page_gone() const {
      const auto still = open.lock();
      return !still || !*still;
    }
  };
  const std::shared_ptr<Pending> pending(new Pending, [](Pending* done) {
    main_thread::run([done] {
      if (done->reply && done->page_gone()) keep_unanswered(std::move(done->reply));
      delete done;
    });
  });
  pending->context.reset(g_object_ref(jsc_value_get_context(message)));
  pending->reply.reset(webkit_script_message_reply_ref(reply));
  pending->open = std::move(open);

  return [pending](PageCall::Answer answer) {
    std::string text = answer ? fmt::format(R"({{"value":{}}})", *answer)
                              : fmt::format(R"({{"error":{}}})", json::write(answer.error()));
    main_thread::run([pending, text = std::move(text)] {
      if (!pending->reply) return;
      if (pending->page_gone()) return keep_unanswered(std::move(pending->reply));
      const GObjectPtr<JSCValue> value(jsc_value_new_string(pending->context.get(), text.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
      pending->reply.reset();
    });
  };
}

// The pages are small and plain; the GPU would only add its driver to the agent's memory. But
// without it WebKit paints a see-through page over its last frame, so nothing ever fades or goes.
WebKitHardwareAccelerationPolicy acceleration_for(bool see_through) {
  return see_through ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// The page draws itself square and without gaps when nothing beneath it can show.
std::string opaque_script(bool opaque) {
  return fmt::format("document.documentElement?.classList.toggle(\"opaque\", {});", opaque);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(
    WebSite site, const std::optional<std::filesystem::path>& data_dir) {
  const std::filesystem::path profile = data_dir.value_or("") / "webview";
  const GObjectPtr<WebKitWebsiteDataManager> storage(
      data_dir ? webkit_website_data_manager_new("base-data-directory", profile.c_str(),
                                                 "base-cache-directory", profile.c_str(), nullptr)
               : webkit_website_data_manager_new_ephemeral());
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(storage.get()));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), kScheme);
  webkit_web_context_register_uri_scheme(
      context.get(), kScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        core::run_guarded([&] { serve(request, *static_cast<WebSite*>(data)); });
      },
      new WebSite(std::move(site)), [](gpointer data) { delete static_cast<WebSite*>(data); });
  on_signal(context.get(), "download-started",
            [](WebKitDownload* download) { webkit_download_cancel(download); });
  // JavaScriptCore takes over SIGSEGV and SIGBUS with its first context, which would otherwise come
  // with a page's first call, after our own handlers, and its handler misses a stack overflow. It
  // can do without: no script runs in this process.
  g_object_unref(jsc_context_new());
  return context;
}

std::shared_ptr<WebPage> WebPage::open(WebKitWebContext* context, const WebPage* sibling,
                                       const WindowSpec& spec, CallHandler on_call,
                                       bool holds_early_events) {
  const auto page = std::make_shared<WebPage>();
  page->holds_early_events_ = holds_early_events;
  page->label_ = spec.label;
  page->address_ = std::string(kRoot) + spec.page;
  page->key_ = fmt::format("{:x}{:x}", core::random_u64(), core::random_u64());
  page->on_call_ = std::move(on_call);

  page->transparent_ = spec.transparent;
  page->see_through_ = spec.transparent && gdk_screen_is_composited(gdk_screen_get_default());
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "hardware-acceleration-policy", acceleration_for(page->see_through_), "enable-webgl", FALSE,
      "enable-media", FALSE, "enable-page-cache", FALSE, nullptr));
  const GObjectPtr<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
  page->view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings.get(), "user-content-manager",
                   scripts.get(), sibling ? "related-view" : "web-context",
                   sibling ? gpointer{sibling->view_.get()} : gpointer{context}, nullptr))));
  page->apply_see_through();

  page->guard_navigation();
  page->install_bridge();
  page->install_scripts();
  webkit_web_view_load_uri(page->view_.get(), page->address_.c_str());
  return page;
}

void WebPage::guard_navigation() {
  on_signal(view_.get(), "decide-policy",
            [](WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
              if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
              WebKitURIRequest* const request = webkit_navigation_action_get_request(
                  webkit_navigation_policy_decision_get_navigation_action(
                      WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
              if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                  is_ours(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_use(decision);
              } else {
                webkit_policy_decision_ignore(decision);
              }
              return true;
            });

  // Of a browser's menu, only the editing entries make sense here.
  on_signal(view_.get(), "context-menu",
            [](WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* under_pointer) {
              return !webkit_hit_test_result_context_is_editable(under_pointer);
            });

  on_signal(view_.get(), "web-process-terminated",
            [weak = weak_from_this()](WebKitWebProcessTerminationReason) {
              main_thread::post_after(kReloadDelay, [weak] {
                const auto page = weak.lock();
                if (!page || !*page->open_) return;
                core::log("the page of the window {} ended; loading it again", page->label_);
                webkit_web_view_load_uri(page->view_.get(), page->address_.c_str());
              });
            });
}

void WebPage::install_bridge() {
  WebKitUserContentManager* const scripts = webkit_web_view_get_user_content_manager(view_.get());
  on_signal(scripts, "script-message-with-reply-received::vemlar",
            [weak = weak_from_this()](JSCValue* message, WebKitScriptMessageReply* reply) {
              const auto page = weak.lock();
              if (page) page->receive(message, reply);
              return page != nullptr;
            });
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "vemlar",
                                                                         nullptr);
}

// Run at the start of each document the view loads; set again whenever the compositor comes or
// goes.
void WebPage::install_scripts() {
  WebKitUserContentManager* const scripts = webkit_web_view_get_user_content_manager(view_.get());
  webkit_user_content_manager_remove_all_scripts(scripts);
  const std::string source =
      fmt::format("({})({}, {});\n{}", kBridgeScript, json::write(label_), json::write(key_),
                  opaque_script(!see_through_ && transparent_));
  const std::string our_pages = std::string(kRoot) + '*';
  const char* const only_in[] = {our_pages.c_str(), nullptr};
  const CPtr<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, only_in, nullptr));
  webkit_user_content_manager_add_script(scripts, script.get());
}

void WebPage::apply_see_through() {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_.get()),
                                                   acceleration_for(see_through_));
  if (transparent_) {
    // Black is what a desktop without a compositor shows for transparent anyway.
    const GdkRGBA background = {0, 0, 0, see_through_ ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view_.get(), &background);
  }
}

void WebPage::set_see_through(bool see_through) {
  see_through = see_through && transparent_;
  if (see_through == see_through_) return;
  see_through_ = see_through;
  apply_see_through();
  install_scripts();
  const std::string script = opaque_script(!see_through_ && transparent_);
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WebPage::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto answer = replier(open_, message, reply);
  const GStringPtr text(jsc_value_to_string(message));
  auto call = json::read<Message>(text ? text.get() : "");
  if (!call) return answer(core::fail("unreadable call"));
  if (call->key != key_ || !is_ours(webkit_web_view_get_uri(view_.get()))) {
    return answer(core::fail("not a page of this application"));
  }
  on_call_({label_, std::move(call->command), std::move(call->args), std::move(answer)});
}

void WebPage::leave() {
  *open_ = false;
  webkit_web_view_load_html(view_.get(), "<!doctype html>", std::string(kRoot).c_str());
}

void WebPage::subscribe(std::string event) {
  subscriptions_.insert(event);
  // The iterator form: clang's ranges do not take libstdc++ 12's subrange here.
  const auto held = std::stable_partition(early_.begin(), early_.end(),
                                          [&](const auto& each) { return each.first != event; });
  std::vector<std::pair<std::string, json::Value>> now(std::make_move_iterator(held),
                                                       std::make_move_iterator(early_.end()));
  early_.erase(held, early_.end());
  for (const auto& [name, payload] : now) deliver(name, payload);
}

void WebPage::deliver(const std::string& event, const json::Value& payload) {
  if (!subscriptions_.contains(event)) {
    if (holds_early_events_ && early_.size() < kMostEarlyEvents) {
      early_.emplace_back(event, payload);
    }
    return;
  }
  const std::string script = fmt::format("window.__VEMLAR_DELIVER__?.({}, {});", json::write(event),
                                         json::write(json::write(payload)));
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace vemlar::platform
