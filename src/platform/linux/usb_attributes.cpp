#include "platform/linux/usb_attributes.h"

#include <charconv>

#include "core/text.h"

namespace vemlar::platform {
namespace {

constexpr size_t kMostPorts = 6;  // Six nibbles below the bus's byte.

bool all_of(std::string_view text, bool (*wanted)(char)) {
  for (const char c : text) {
    if (!wanted(c)) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to 3 digits from 1 to 255.
std::optional<uint32_t> small_decimal(std::string_view text) {
  if (text.empty() || text.size() > 3 || !all_of(text, is_digit)) return std::nullopt;
  const auto value = core::parse_integer<uint32_t>(text);
  if (!value || *value < 1 || *value > 255) return std::nullopt;
  return value;
}

std::optional<uint32_t> hex_of(const std::optional<std::string>& text, size_t digits) {
  if (!text) return std::nullopt;
  return sysfs_hex(*text, digits);
}

}  // namespace

std::optional<uint32_t> sysfs_hex(std::string_view text, size_t digits) {
  if (text.empty() || text.size() > digits || digits > 8 || !all_of(text, is_hex)) {
    return std::nullopt;
  }
  uint32_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

std::optional<uint32_t> usb_location(std::string_view busnum, std::string_view devpath) {
  const auto bus = small_decimal(busnum);
  if (!bus) return std::nullopt;
  uint32_t location = *bus << 24;
  if (devpath == "0") return location;  // The bus's own root hub.
  if (devpath.empty() || devpath.ends_with('.')) return std::nullopt;
  size_t ports = 0;
  while (!devpath.empty()) {
    const auto port = small_decimal(core::pop_field(devpath, '.'));
    if (!port || ports == kMostPorts) return std::nullopt;
    // A port above 15 keeps its low four bits, as the packing leaves no more; the vendor and
    // product numbers beside it in a device's id still tell most such neighbours apart.
    location |= (*port & 0xfu) << (20 - 4 * ports);
    ++ports;
  }
  return location;
}

UsbDeviceInfo read_usb_attributes(const UsbAttributes& attributes) {
  UsbDeviceInfo info;
  if (attributes.busnum && attributes.devpath) {
    info.location = usb_location(*attributes.busnum, *attributes.devpath);
  }
  info.vendor = hex_of(attributes.id_vendor, 4);
  info.product = hex_of(attributes.id_product, 4);
  info.device_class = hex_of(attributes.device_class, 2);
  info.product_name = attributes.product;
  info.maker = attributes.manufacturer;
  info.has_disk = attributes.has_disk;
  info.hid_input = attributes.hid_input;
  return info;
}

}  // namespace vemlar::platform
