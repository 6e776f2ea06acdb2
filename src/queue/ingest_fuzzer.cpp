// Reads arbitrary bytes as the payload of every kind of record.

#include "core/panic.h"
#include "queue/ingest.h"

namespace vemlar::ingest {
namespace {

// Whatever is sent must be JSON that a strict server reads as it was meant.
void check_sendable(const WireResult<json::Value>& event) {
  if (event) VEMLAR_CHECK(json::parse(json::write(*event)).value() == *event);
}

void read_as_every_kind(std::string_view payload) {
  queue::QueuedItem item;
  item.payload = payload;
  for (const queue::ItemKind kind : queue::kItemKinds) {
    item.kind = text(kind);
    check_sendable(wire_event(item));
  }
  if (const auto screenshot = json::read<ScreenshotQueueItem>(payload)) {
    const auto event = screenshot_wire_event(item, *screenshot, "blob");
    VEMLAR_CHECK(event.has_value() == screenshot->validate_metadata().has_value());
    check_sendable(event);
  }
}

}  // namespace
}  // namespace vemlar::ingest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::ingest::read_as_every_kind({reinterpret_cast<const char*>(data), size});
  return 0;
}
