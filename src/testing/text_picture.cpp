#include "testing/text_picture.h"

#include <pango/pangocairo.h>

#include <random>

#include <fmt/core.h>

namespace vemlar::test {

TextPicture render_text(uint32_t width, uint32_t height, const std::vector<std::string>& lines,
                        int font_pixels) {
  cairo_surface_t* const surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                 static_cast<int>(height));
  cairo_t* const cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* const layout = pango_cairo_create_layout(cr);
  PangoFontDescription* const font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, font_pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  double y = 8;
  for (const auto& line : lines) {
    cairo_move_to(cr, 12, y);
    pango_layout_set_text(layout, line.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    y += font_pixels * 1.6;
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(surface);

  TextPicture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = data + static_cast<size_t>(row) * stride + x * 4;  // B, G, R, X.
      uint8_t* q = &picture.rgba[(static_cast<size_t>(row) * width + x) * 4];
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

TextPicture dense_text(uint32_t width, uint32_t height) {
  static const char* const kWords[] = {
      "quarterly", "report",  "budget",  "review", "meeting", "notes",   "project", "status",
      "update",    "team",    "customer", "invoice", "schedule", "draft", "summary", "release",
      "planning",  "design",  "service", "account", "support", "ticket",  "number", "total"};
  std::mt19937 random(7);
  std::vector<std::string> lines;
  const int font = 14;
  const auto rows = static_cast<int>((height - 16) / (font * 1.6));
  for (int i = 0; i < rows; ++i) {
    std::string line;
    while (line.size() < width / 8) {
      line += kWords[random() % std::size(kWords)];
      line += random() % 5 == 0 ? fmt::format(" {} ", random() % 1000) : " ";
    }
    lines.push_back(line);
  }
  return render_text(width, height, lines, font);
}

}  // namespace vemlar::test
