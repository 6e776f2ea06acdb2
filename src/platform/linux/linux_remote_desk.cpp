#include "platform/linux/linux_remote_desk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "core/panic.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/mutter_input_poster.h"
#include "platform/linux/xtest_poster.h"

namespace vemlar::platform {
namespace {

constexpr char kPickerTitle[] = "Choose a file to send to the person controlling this computer.";

// Answers once: the first answer goes through; dropped unanswered, as when the main loop never
// takes the task, it answers nothing.
class Once {
 public:
  explicit Once(RemoteDesk::Chosen chosen) : chosen_(std::move(chosen)) {}
  ~Once() { answer(std::nullopt); }
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  void answer(std::optional<std::filesystem::path> path) {
    if (!chosen_) return;
    auto chosen = std::exchange(chosen_, nullptr);
    core::run_guarded([&] { chosen(std::move(path)); });
  }

 private:
  RemoteDesk::Chosen chosen_;
};

std::filesystem::path without_trailing_separator(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

bool is_picker(GtkWindow* window) {
  const char* title = gtk_window_get_title(window);
  return title != nullptr && std::strcmp(title, kPickerTitle) == 0;
}

// The pickers on screen, among them those of earlier picks that nobody waits for any more.
std::vector<GtkWindow*> pickers() {
  std::vector<GtkWindow*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (is_picker(GTK_WINDOW(item->data))) found.push_back(GTK_WINDOW(item->data));
  }
  g_list_free(windows);
  return found;
}

// GTK's chooser dialog has no owner window to rise with, and a window manager lets only a window
// with a fresh timestamp take the focus.
void bring_to_front(GtkWindow* window) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (shown != nullptr && GDK_IS_X11_WINDOW(shown)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(shown));
  } else {
    gtk_window_present(window);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    const GStringPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // GTK takes a folder's path typed in its location entry at times: only files are chosen here.
    std::error_code error;
    if (name && !std::filesystem::is_directory(name.get(), error)) path = name.get();
  }
  (*static_cast<std::shared_ptr<Once>*>(data))->answer(std::move(path));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

void show_picker(const std::shared_ptr<Once>& once) {
  if (gdk_display_get_default() == nullptr) return;  // No display: `once` answers nothing.
  GtkFileChooserNative* picker = gtk_file_chooser_native_new(
      kPickerTitle, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "Send", nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(picker), FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(picker), TRUE);
  g_signal_connect_data(
      picker, "response", G_CALLBACK(on_response), new std::shared_ptr<Once>(once),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Once>*>(data); },
      GConnectFlags{});
  const auto before = pickers();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(picker));
  for (GtkWindow* window : pickers()) {
    if (std::ranges::find(before, window) == before.end()) bring_to_front(window);
  }
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  const std::filesystem::path path(folder);
  // GLib reads the entry "$HOME/", which switches a folder off, as the home folder.
  if (without_trailing_separator(path) == without_trailing_separator(g_get_home_dir())) {
    return std::nullopt;
  }
  return path;
}

void pick_file(RemoteDesk::Chosen chosen) {
  main_thread::run([once = std::make_shared<Once>(std::move(chosen))] {
    core::run_guarded([&] { show_picker(once); });
  });
}

RemoteDesk linux_remote_desk(SessionKind session) {
  return {
      // On GNOME's Wayland desktop XTest reaches X programs only.
      .poster = session == SessionKind::GnomeWayland ? make_mutter_input_poster : make_xtest_poster,
      .clipboard = std::make_shared<GtkTextClipboard>(),
      .downloads = downloads_folder,
      .pick_file = pick_file,
  };
}

}  // namespace vemlar::platform
