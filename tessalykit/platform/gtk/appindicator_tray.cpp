/*
 * Shows a tray icon through Ayatana AppIndicator, after checking over the session D-Bus that a
 * StatusNotifier host is registered. show() writes the icon as a PNG into a per-process folder
 * under the user runtime directory. It then builds a GTK menu whose items call the actions stored
 * in a shared IndicatorState, and returns an AppIndicatorIcon holding that state. Stopping happens
 * at most once, also on destruction, and hands gtk::post a cleanup that hides and releases the
 * indicator and deletes the icon folder. The lambda's copy of the state keeps it alive until that
 * cleanup runs.
 */
#include "tessalykit/platform/gtk/appindicator_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>

#include "tessalykit/platform/gtk/gtk_main_loop.h"

namespace tessalykit::platform {
namespace {

// Each synchronous bus call waits at most one second, and the presence check makes up to two of
// them.
constexpr int kBusTimeoutMs = 1000;

// Answers false without connecting when there is neither a bus address nor a socket at
// $XDG_RUNTIME_DIR/bus.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && *runtime != '\0' && fs::exists(fs::path(runtime) / "bus", ec);
}

GVariant* call_bus(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                   const char* method, GVariant* args, const char* reply_type) {
  // Returns null on error, timeout or a reply of another type, and the error itself is discarded;
  // the floating args variant is consumed by the call.
  return g_dbus_connection_call_sync(bus, name, path, iface, method, args,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                     kBusTimeoutMs, nullptr, nullptr);
}

// The menu items' actions live in the content, which the icon keeps alive.
struct IndicatorState {
  TrayIconContent content;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  fs::path icon_dir;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  // Exceptions are swallowed because they must not unwind through GTK's C signal emission.
  auto* action = static_cast<std::function<void()>*>(data);
  try {
    (*action)();
  } catch (...) {
  }
}

class AppIndicatorIcon : public TrayIcon {
 public:
  explicit AppIndicatorIcon(std::shared_ptr<IndicatorState> state) : state_(std::move(state)) {}
  ~AppIndicatorIcon() override { stop(); }
  void stop() override {
    // exchange makes stop idempotent, so a destructor that runs after an explicit stop posts
    // nothing more.
    if (stopped_.exchange(true)) return;
    gtk::post([state = state_] {
      if (state->indicator) {
        app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(state->indicator);
        state->indicator = nullptr;
      }
      std::error_code ec;
      fs::remove_all(state->icon_dir, ec);
    });
  }

 private:
  std::shared_ptr<IndicatorState> state_;
  std::atomic<bool> stopped_{false};
};

}  // namespace

bool status_notifier_host_present() {
  if (!session_bus_configured()) return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  bool present = false;
  // Two checks are needed: the watcher service must own its name, and its
  // IsStatusNotifierHostRegistered property must be a true boolean. Any failed call leaves present
  // false.
  if (GVariant* owned =
          call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) {
      if (GVariant* prop = call_bus(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierWatcher",
                                                  "IsStatusNotifierHostRegistered"),
                                    "(v)")) {
        GVariant* inner = nullptr;
        g_variant_get(prop, "(v)", &inner);
        present = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
        g_variant_unref(prop);
      }
    }
  }
  g_object_unref(bus);
  return present;
}

std::optional<RgbaImage> load_rgba_image(const fs::path& file) {
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (loaded == nullptr) return std::nullopt;
  // Adds an opaque alpha channel when the file has none, so every pixel takes four bytes.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (rgba == nullptr) return std::nullopt;
  RgbaImage image{gdk_pixbuf_get_width(rgba), gdk_pixbuf_get_height(rgba), {}};
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  // Rows are copied one at a time, width * 4 bytes each, because the rowstride can include
  // padding; this leaves pixels tightly packed.
  for (int y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    image.pixels.insert(image.pixels.end(), row,
                        row + static_cast<std::ptrdiff_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

bool save_png(const RgbaImage& image, const fs::path& file) {
  // The buffer must hold exactly width * height * 4 bytes; a 2 x 3 image needs 24.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return false;
  // The pixbuf borrows the image's bytes and has no free function. It is released before
  // returning, so the image outlives it.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                               image.height, image.width * 4, nullptr, nullptr);
  const bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return ok;
}

std::optional<RgbaImage> AppIndicatorTrayBackend::load_image(const fs::path& file) {
  return load_rgba_image(file);
}

std::unique_ptr<TrayIcon> AppIndicatorTrayBackend::show(TrayIconContent content) {
  if (!status_notifier_host_present()) return nullptr;
  auto state = std::make_shared<IndicatorState>();
  state->content = std::move(content);

  // The indicator takes its icon from a file: the image goes into a private
  // folder of this process.
  const char* runtime = g_get_user_runtime_dir();
  // The folder name joins the icon id and the process id, so two running instances use separate
  // folders; permissions are then narrowed to the owner.
  state->icon_dir = fs::path(runtime) / (state->content.id + "-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(state->icon_dir, ec);
  fs::permissions(state->icon_dir, fs::perms::owner_all, ec);
  // If the folder could not be created, the PNG cannot be written and no icon is shown.
  if (!save_png(state->content.image, state->icon_dir / "tray-icon.png")) return nullptr;

  // The icon name "tray-icon" matches the stem of the file written above, which is looked up in
  // icon_dir.
  state->indicator = app_indicator_new_with_path(state->content.id.c_str(), "tray-icon",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 state->icon_dir.c_str());
  if (state->indicator == nullptr) return nullptr;
  app_indicator_set_title(state->indicator, state->content.tooltip.c_str());

  state->menu = gtk_menu_new();
  for (auto& item : state->content.menu) {
    GtkWidget* widget = item.separator() ? gtk_separator_menu_item_new()
                                         : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.separator() && item.action) {
      // GTK keeps a pointer to the std::function inside state->content.menu, so that vector must
      // not be resized or reordered while the indicator lives. Separators and items without an
      // action get no handler.
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), &item.action);
      if (item.is_default) app_indicator_set_secondary_activate_target(state->indicator, widget);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), widget);
  }
  gtk_widget_show_all(state->menu);
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::make_unique<AppIndicatorIcon>(state);
}

}  // namespace tessalykit::platform
