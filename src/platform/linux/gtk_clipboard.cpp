#include "platform/linux/gtk_clipboard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <gtk/gtk.h>

#include "platform/linux/main_thread.h"

namespace vemlar::platform {

struct GtkTextClipboard::State {
  std::atomic<uint64_t> changes = 0;
  // The rest belongs to the main thread.
  ::GtkClipboard* clipboard = nullptr;  // GTK's own, never freed.
  GObject* owner = nullptr;             // Ours: GTK tells whether it still owns the selection.
  gulong owner_changes = 0;
  std::string text;  // What this program serves while it owns the selection.
};

namespace {

using State = GtkTextClipboard::State;
constexpr auto kPatience = std::chrono::seconds(1);

// One answer from the main thread, which may come after the asker has given up on it.
template <typename T>
class Answer {
 public:
  void give(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (value_) return;
      value_ = std::move(value);
    }
    given_.notify_all();
  }

  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    given_.wait_for(lock, kPatience, [this] { return value_.has_value(); });
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<T> value_;
};

// Asks `question` on the main thread; nothing when it does not answer in time.
template <typename T, typename F>
std::optional<T> ask(F question) {
  auto answer = std::make_shared<Answer<T>>();
  main_thread::run([answer, question = std::move(question)]() mutable { question(answer); });
  return answer->wait();
}

State& state_of(gpointer owner) {
  return *static_cast<State*>(g_object_get_data(G_OBJECT(owner), "vemlar-clipboard"));
}

void serve(::GtkClipboard*, GtkSelectionData* selection, guint, gpointer owner) {
  const std::string& text = state_of(owner).text;
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

void forget(::GtkClipboard*, gpointer owner) { std::string().swap(state_of(owner).text); }

void count_owner_change(::GtkClipboard*, GdkEvent*, gpointer state) {
  static_cast<State*>(state)->changes.fetch_add(1);
}

}  // namespace

GtkTextClipboard::GtkTextClipboard() : state_(std::make_shared<State>()) {
  main_thread::run([state = state_] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    state->clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    state->owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_set_data(state->owner, "vemlar-clipboard", state.get());
    state->owner_changes = g_signal_connect(state->clipboard, "owner-change",
                                            G_CALLBACK(count_owner_change), state.get());
  });
}

GtkTextClipboard::~GtkTextClipboard() {
  // Dropping the owner lets GTK give the selection up.
  main_thread::run([state = state_] {
    if (state->clipboard == nullptr) return;
    g_signal_handler_disconnect(state->clipboard, state->owner_changes);
    g_object_unref(state->owner);
  });
}

uint64_t GtkTextClipboard::change_count() { return state_->changes.load(); }

bool GtkTextClipboard::owned() {
  return ask<bool>([state = state_](const std::shared_ptr<Answer<bool>>& answer) {
           answer->give(state->clipboard != nullptr &&
                        gtk_clipboard_get_owner(state->clipboard) == state->owner);
         })
      .value_or(false);
}

std::optional<std::string> GtkTextClipboard::text() {
  using Text = std::optional<std::string>;
  return ask<Text>([state = state_](const std::shared_ptr<Answer<Text>>& answer) {
           if (state->clipboard == nullptr) return answer->give(std::nullopt);
           // Asynchronous: the loop goes on serving while the owner answers, which may be us.
           gtk_clipboard_request_text(
               state->clipboard,
               [](::GtkClipboard*, const gchar* text, gpointer data) {
                 const std::unique_ptr<std::shared_ptr<Answer<Text>>> held(
                     static_cast<std::shared_ptr<Answer<Text>>*>(data));
                 // GTK gives UTF-8 only: bytes that are not come as no text.
                 (*held)->give(text != nullptr ? Text(text) : std::nullopt);
               },
               new std::shared_ptr<Answer<Text>>(answer));
         })
      .value_or(std::nullopt);
}

void GtkTextClipboard::set_text(std::string text) {
  main_thread::run([state = state_, text = std::move(text)]() mutable {
    if (state->clipboard == nullptr) return;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // The text goes in after the call, which may first drop what this program served before.
    if (gtk_clipboard_set_with_owner(state->clipboard, targets, static_cast<guint>(count), serve,
                                     forget, state->owner)) {
      state->text = std::move(text);
    }
    gtk_target_table_free(targets, count);
  });
}

}  // namespace vemlar::platform
