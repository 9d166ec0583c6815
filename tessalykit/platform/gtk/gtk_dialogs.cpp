/*
 * Runs GTK's modal dialogs to completion on the calling thread. init opens the display once and
 * records that thread as the main thread, so later posts land there. error_box and choose each
 * build a dialog, block in gtk_dialog_run until it is closed, then destroy it. show_error_box is
 * the parentless entry point, and it first makes sure GTK is up.
 */
#include "tessalykit/platform/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <mutex>

#include "tessalykit/platform/gtk/gtk_main_loop.h"

namespace tessalykit::platform::gtk {

bool init() {
  static std::once_flag once;
  static bool ok = false;
  // call_once makes repeated or concurrent calls share the first result; a failed open is never
  // retried, so every later call also returns false.
  std::call_once(once, [] {
    ok = gtk_init_check(nullptr, nullptr) != FALSE;
    // Only a thread that actually opened the display is marked as the main thread.
    if (ok) set_main_thread();
  });
  return ok;
}

void error_box(GtkWindow* parent, const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::optional<std::string> choose(GtkWindow* parent, Choose what, const std::string& title) {
  const bool folder = what == Choose::Folder;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "取消",
      GTK_RESPONSE_CANCEL, folder ? "选择" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
  // Limiting the chooser to local files keeps the choice to ones gtk_file_chooser_get_filename can
  // turn into a path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // A null filename leaves the result empty, the same as a cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace tessalykit::platform::gtk

namespace tessalykit::platform {

bool show_error_box(const std::string& title, const std::string& text) {
  if (!gtk::init()) return false;
  gtk::error_box(nullptr, title, text);
  return true;
}

}  // namespace tessalykit::platform
