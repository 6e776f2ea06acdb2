#include "assets/assets.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <brotli/decode.h>

#include "core/panic.h"

namespace vemlar::assets {
namespace {

struct Stored {
  const char* path;
  std::string_view media_type;
  std::string_view compressed;
  size_t size;
};

// Made by ui/tools/embed.js and gperf: Table::find, kScriptHash, the icons and kAppIcons.
#include "asset_table.inc"
// Made by cmake/EmbedFiles.cmake: kExtensionFiles.
#include "extension_files.inc"

const Stored* find(std::string_view path) { return Table::find(path.data(), path.size()); }

std::string decompress(const Stored& stored) {
  std::string bytes(stored.size, '\0');
  size_t size = bytes.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      stored.compressed.size(), reinterpret_cast<const uint8_t*>(stored.compressed.data()), &size,
      reinterpret_cast<uint8_t*>(bytes.data()));
  VEMLAR_CHECK(result == BROTLI_DECODER_RESULT_SUCCESS && size == bytes.size());
  return bytes;
}

}  // namespace

Asset serve(std::string_view path) {
  const Stored* stored = find(path);
  if (stored == nullptr) stored = find("/index.html");
  VEMLAR_CHECK(stored != nullptr);
  return {stored->media_type, decompress(*stored)};
}

std::string_view script_hash() { return kScriptHash; }
std::string_view tray_icon_png() { return kTrayIcon; }
std::string_view window_icon_png() { return kWindowIcon; }
std::string_view app_icon_svg() { return kAppIconSvg; }
std::span<const AppIcon> app_icon_pngs() { return kAppIcons; }
std::string_view front_window_extension_uuid() { return VEMLAR_EXTENSION_UUID; }
std::span<const EmbeddedFile> front_window_extension() { return kExtensionFiles; }

}  // namespace vemlar::assets
