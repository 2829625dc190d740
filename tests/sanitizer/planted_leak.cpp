// A GTK program for the leak check's own test: shows a window with a line of text and ends, which leaves the
// font libraries' caches behind as a real window does. With --plant, the window's "show" handler allocates 77
// bytes and drops them, a leak of ours that GTK calls into.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Where the planted block passes through, so the compiler keeps the allocation.
void* volatile passed_through = nullptr;

void leak_on_show(GtkWidget*, gpointer) {
  void* block = std::malloc(77);
  std::memset(block, 'L', 77);
  passed_through = block;
  passed_through = nullptr;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool plant = argc > 1 && std::string_view(argv[1]) == "--plant";
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("课程 Launcher"));
  if (plant) g_signal_connect(window, "show", G_CALLBACK(leak_on_show), nullptr);
  gtk_widget_show_all(window);
  g_idle_add(quit, nullptr);
  gtk_main();
  gtk_widget_destroy(window);
  // A normal end: the leak check runs at exit.
  return 0;
}
