#include "pipeline/label_read.h"

#include <turbojpeg.h>

#include <memory>

namespace vemlar::capture::label {
namespace {

std::optional<platform::GreyImage> grey(std::string_view jpeg) {
  const std::unique_ptr<void, decltype(&tjDestroy)> handle(tjInitDecompress(), tjDestroy);
  if (!handle || jpeg.empty()) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colours = 0;
  if (tjDecompressHeader3(handle.get(), data, jpeg.size(), &width, &height, &subsampling,
                          &colours) != 0 ||
      width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return std::nullopt;
  }
  platform::GreyImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.pixels.resize(static_cast<size_t>(width) * height);
  if (tjDecompress2(handle.get(), data, jpeg.size(), image.pixels.data(), width, 0, height,
                    TJPF_GRAY, 0) != 0) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<Label> read(std::string_view jpeg, const std::optional<std::string>& app_name,
                          const std::optional<std::string>& host, platform::PowerState& power,
                          platform::TextReader& reader) {
  if (power.low_power()) return std::nullopt;
  const platform::Thermal heat = power.thermal();
  if (heat == platform::Thermal::Serious || heat == platform::Thermal::Critical) {
    return std::nullopt;
  }
  const auto image = grey(jpeg);
  if (!image) return std::nullopt;
  const auto lines = reader.read_lines(*image, kMaxLines);
  if (!lines) return std::nullopt;
  return pick(app_name, host, words_of(*lines));
}

}  // namespace vemlar::capture::label
