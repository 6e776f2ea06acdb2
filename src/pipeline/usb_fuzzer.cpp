// Reads arbitrary bytes as a USB device's udev attributes: the first byte says whether a disk and
// an input device hang below it, the rest holds the attribute texts one a line.

#include "core/json.h"
#include "core/panic.h"
#include "core/text.h"
#include "pipeline/usb.h"
#include "platform/linux/usb_attributes.h"
#include "queue/ingest.h"

namespace vemlar::usb {
namespace {

platform::UsbAttributes attributes_from(std::string_view input) {
  platform::UsbAttributes attributes;
  if (input.empty()) return attributes;
  attributes.has_disk = (input[0] & 1) != 0;
  attributes.hid_input = (input[0] & 2) != 0;
  input.remove_prefix(1);
  for (auto* field :
       {&attributes.id_vendor, &attributes.id_product, &attributes.device_class,
        &attributes.product, &attributes.manufacturer, &attributes.busnum, &attributes.devpath}) {
    if (input.empty()) break;
    *field = std::string(core::pop_field(input, '\n'));
  }
  return attributes;
}

// Lower-case hexadecimal without leading zeros, of at most `digits` digits.
bool is_bare_hex(std::string_view number, size_t digits) {
  if (number.empty() || number.size() > digits) return false;
  if (number.size() > 1 && number[0] == '0') return false;
  return number.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Every record the watch makes is one the server takes.
void check_reported(const UsbDevice& device) {
  std::string_view id = device.id;
  VEMLAR_CHECK(is_bare_hex(core::pop_field(id, ':'), 8));
  VEMLAR_CHECK(is_bare_hex(core::pop_field(id, ':'), 4));
  VEMLAR_CHECK(is_bare_hex(id, 4));
  for (const auto action : {UsbAction::Connected, UsbAction::Removed}) {
    queue::QueuedItem item;
    item.kind = "usb_device";
    item.payload = json::write(payload(action, device));
    VEMLAR_CHECK(core::is_valid_utf8(item.payload));
    const auto event = ingest::wire_event(item);
    VEMLAR_CHECK(event.has_value());
    VEMLAR_CHECK(json::parse(json::write(*event)).value() == *event);
  }
}

void read_device(std::string_view input) {
  const platform::UsbDeviceInfo info = platform::read_usb_attributes(attributes_from(input));
  if (const auto device = device_from(info)) check_reported(*device);
}

}  // namespace
}  // namespace vemlar::usb

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::usb::read_device({reinterpret_cast<const char*>(data), size});
  return 0;
}
