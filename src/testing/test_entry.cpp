// A window with one text entry at the top left of the screen, for tests that type, click and paste
// into another program. It prints the entry's whole text on a line of its own after every change,
// and "(keyboard)" or "(no keyboard)" each time its window gains or loses the keyboard, so that a
// test types only once the program can take the keys (testing/entry.h reads both).
// Usage: test_entry [title [program name]]; the program name is what the desktop knows it by.
#include <cstdio>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc > 2) g_set_prgname(argv[2]);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Test entry");
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 100);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) {
                     std::printf("%s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(
      window, "notify::has-toplevel-focus", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer) {
        std::printf("%s\n", gtk_window_has_toplevel_focus(GTK_WINDOW(window)) ? "(keyboard)"
                                                                              : "(no keyboard)");
        std::fflush(stdout);
      }),
      nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
