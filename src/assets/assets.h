#pragma once

#include <span>
#include <string>
#include <string_view>

// The web application and the icons, embedded when the program is built. Thread-safe.
namespace vemlar::assets {

struct Asset {
  std::string_view media_type;  // Such as "text/html".
  std::string bytes;
};

// What a page gets for `path`, which begins with "/" and has no query. A path that names no asset
// gets "/index.html".
[[nodiscard]] Asset serve(std::string_view path);

// The application's one script as a source of a content security policy: 'sha256-…' with its
// quotes. The page has no inline script, and so no hashes of its own.
[[nodiscard]] std::string_view script_hash();

// 44 x 44 pixels, in colours that read on light and dark bars alike.
[[nodiscard]] std::string_view tray_icon_png();
// The application's own icon, 32 x 32 pixels.
[[nodiscard]] std::string_view window_icon_png();

// The same icon for the desktop's menus and bars: drawn to scale, and as square PNGs.
struct AppIcon {
  int size;  // Width and height in pixels.
  std::string_view png;
};
[[nodiscard]] std::string_view app_icon_svg();
// From the smallest.
[[nodiscard]] std::span<const AppIcon> app_icon_pngs();

// One file of a folder, by its name in the folder.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};
// The agent's GNOME Shell extension, which tells it the front window on GNOME's Wayland desktop:
// the folder name that the shell knows it by, and its files.
[[nodiscard]] std::string_view front_window_extension_uuid();
[[nodiscard]] std::span<const EmbeddedFile> front_window_extension();

}  // namespace vemlar::assets
