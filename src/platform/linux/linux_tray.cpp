#include "platform/linux/linux_tray.h"

#include <utility>

#include <fmt/core.h>
#include <gtk/gtk.h>

#include "platform/linux/gdk_convert.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/glib_signal.h"
#include "platform/linux/icon_rectangle.h"
#include "platform/linux/status_notifier_item.h"

// Last, because Xlib defines common words as macros.
#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated, but GTK has nothing else for an XEmbed tray.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vemlar::platform {
namespace {

// GDK counts in logical pixels. On X11 one scale holds for every monitor.
double desktop_scale() { return gdk_window_get_scale_factor(gdk_get_default_root_window()); }

Point physical_point(double x, double y) { return {x * desktop_scale(), y * desktop_scale()}; }

Point pointer_position() {
  GdkSeat* const seat = gdk_display_get_default_seat(gdk_display_get_default());
  double x = 0;
  double y = 0;
  gdk_device_get_position_double(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  return physical_point(x, y);
}

Rect icon_around(Point click) {
  // The nearest one, for a point that lies on none.
  GdkMonitor* const monitor = gdk_display_get_monitor_at_point(
      gdk_display_get_default(), static_cast<int>(click.x / desktop_scale()),
      static_cast<int>(click.y / desktop_scale()));
  if (monitor == nullptr) return {click, {}};
  GdkRectangle whole;
  GdkRectangle work_area;
  gdk_monitor_get_geometry(monitor, &whole);
  gdk_monitor_get_workarea(monitor, &work_area);
  return icon_rectangle(click, physical(whole, desktop_scale()),
                        physical(work_area, desktop_scale()));
}

bool xembed_tray_exists() {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
  const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_get_default_screen());
  return XGetSelectionOwner(gdk_x11_get_default_xdisplay(),
                            gdk_x11_get_xatom_by_name(selection.c_str())) != None;
}

StatusNotifierItem::Picture to_argb(const GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return {};
  const GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  StatusNotifierItem::Picture picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  const auto* row = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(rgba.get()));
  for (int y = 0; y < picture.height; ++y, row += gdk_pixbuf_get_rowstride(rgba.get())) {
    for (const char* pixel = row; pixel != row + 4 * picture.width; pixel += 4) {
      picture.argb += {pixel[3], pixel[0], pixel[1], pixel[2]};
    }
  }
  return picture;
}

class LinuxTray final : public Tray {
 public:
  core::Result<void, std::string> set_picture(std::string_view png) override {
    auto decoded = decode_picture(png);
    if (!decoded) return core::fail(decoded.error());
    picture_ = std::move(*decoded);
    return {};
  }

  core::Result<void, std::string> show(std::string_view id, std::string_view tooltip,
                                       ClickHandler on_click) override {
    tooltip_ = tooltip;
    on_click_ = std::move(on_click);
    auto item = StatusNotifierItem::create({
        .id = std::string(id),
        .tooltip = tooltip_,
        .picture = to_argb(picture_.get()),
        .on_click = [this](MouseButton button, Point point) { host_clicked(button, point); },
        .on_listed = [this](bool listed) { show_status_icon(!listed); },
    });
    if (item) item_ = std::move(*item);
    if (item_ && item_->watcher_exists()) return {};

    show_status_icon(true);
    if (xembed_tray_exists()) return {};
    return core::fail(
        fmt::format("no XEmbed tray, and {}", item ? "no StatusNotifierWatcher" : item.error()));
  }

  void set_tooltip(std::string_view tooltip) override {
    tooltip_ = tooltip;
    if (item_) item_->set_tooltip(tooltip_);
    if (status_icon_) {
      gtk_status_icon_set_title(status_icon_.get(), tooltip_.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip_.c_str());
    }
  }

 private:
  void host_clicked(MouseButton button, Point point) const {
    const Point position = point == Point{} ? pointer_position() : point;
    on_click_({button, icon_around(position), position});
  }

  // GTK docks the icon by itself whenever an XEmbed tray appears.
  void show_status_icon(bool visible) {
    if (visible && !status_icon_) make_status_icon();
    if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), visible);
  }

  void make_status_icon() {
    status_icon_.reset(gtk_status_icon_new());
    gtk_status_icon_set_from_pixbuf(status_icon_.get(), picture_.get());
    gtk_status_icon_set_title(status_icon_.get(), tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_.get(), tooltip_.c_str());
    on_signal(status_icon_.get(), "button-press-event", [this](GdkEventButton* event) {
      // The second press of a double click comes twice, the second time as such; its release
      // ends the same click, or a double click would open the panel and close it again.
      if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        repeated_button_ = event->button;
      }
      return GDK_EVENT_PROPAGATE;
    });
    on_signal(status_icon_.get(), "button-release-event",
              [this](GdkEventButton* event) { return button_released(event); });
  }

  bool button_released(const GdkEventButton* event) {
    if (std::exchange(repeated_button_, 0) == event->button) return GDK_EVENT_STOP;
    TrayClick click{.position = physical_point(event->x_root, event->y_root)};
    switch (event->button) {
      case GDK_BUTTON_PRIMARY:
        click.button = MouseButton::Left;
        break;
      case GDK_BUTTON_MIDDLE:
        click.button = MouseButton::Middle;
        break;
      case GDK_BUTTON_SECONDARY:
        click.button = MouseButton::Right;
        break;
      default:
        return GDK_EVENT_PROPAGATE;
    }
    GdkRectangle area;
    click.icon = gtk_status_icon_get_geometry(status_icon_.get(), nullptr, &area, nullptr)
                     ? physical(area, desktop_scale())
                     : icon_around(click.position);
    on_click_(click);
    return GDK_EVENT_STOP;
  }

  GObjectPtr<GdkPixbuf> picture_;
  std::string tooltip_;
  ClickHandler on_click_;
  GObjectPtr<GtkStatusIcon> status_icon_;
  guint repeated_button_ = 0;  // Of a double or triple click, until its release.
  std::unique_ptr<StatusNotifierItem> item_;
};

}  // namespace

std::unique_ptr<Tray> make_linux_tray() { return std::make_unique<LinuxTray>(); }

}  // namespace vemlar::platform
