#pragma once
// GTK dialogs: the error message box and the file and folder choosers. Call
// them on the GTK main thread; they run until the student closes them.

#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace tessalykit::platform::gtk {

// Initialises GTK once; false when there is no display to open.
bool init();

void error_box(GtkWindow* parent, const std::string& title, const std::string& text);

enum class Choose { File, Folder };
// The chosen path, or nothing when cancelled.
std::optional<std::string> choose(GtkWindow* parent, Choose what, const std::string& title);

}  // namespace tessalykit::platform::gtk

namespace tessalykit::platform {

// An error message box without a window, for reports when start-up failed.
// False when no display exists (nothing is shown).
bool show_error_box(const std::string& title, const std::string& text);

}  // namespace tessalykit::platform
