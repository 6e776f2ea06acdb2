#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/notification.h"
#include "core/task.h"
#include "model/consent.h"
#include "model/session.h"
#include "platform/usb_devices.h"
#include "queue/actor.h"
#include "queue/payloads.h"

// The USB watch: while the person works and has granted it, each device connected or removed is
// one queued record. Hubs and the person's keyboards and pointers are left out.
namespace vemlar::usb {

using namespace std::chrono_literals;

enum class UsbKind : uint8_t { Storage, Phone, Other };
enum class UsbAction : uint8_t { Connected, Removed };

// The words of the record.
[[nodiscard]] std::string_view text(UsbKind kind);
[[nodiscard]] std::string_view text(UsbAction action);

struct UsbDevice {
  std::string id;  // Location, vendor and product in hexadecimal: "1250000:781:5581".
  std::string name;
  std::optional<std::string> maker;
  UsbKind kind = UsbKind::Other;

  bool operator==(const UsbDevice&) const = default;
};

// Names as people read them: white space runs made one space, at most 120 characters (and no more
// than the server counts as 120), none when nothing is left.
[[nodiscard]] std::optional<std::string> tidy(std::string_view text);

[[nodiscard]] bool looks_like_phone(std::string_view name, const std::optional<std::string>& maker);

// None for a device that is not reported.
[[nodiscard]] std::optional<UsbKind> classify(std::optional<uint32_t> device_class,
                                              std::string_view name,
                                              const std::optional<std::string>& maker,
                                              bool has_disk, bool hid_input);

// Each number in lower-case hexadecimal without leading zeros, 0 for a missing one.
[[nodiscard]] std::string device_id(std::optional<uint32_t> location,
                                    std::optional<uint32_t> vendor,
                                    std::optional<uint32_t> product);

// The device as the watch sees it; none for one without a name or that is not reported.
[[nodiscard]] std::optional<UsbDevice> device_from(const platform::UsbDeviceInfo& info);

// The reported devices attached now. Blocking.
[[nodiscard]] core::Result<std::vector<UsbDevice>, platform::UsbListError> list(
    platform::UsbDevices& devices);

using Change = std::pair<UsbAction, UsbDevice>;

// Removals, then connections, each sorted by name. Only a new id is a change.
[[nodiscard]] std::vector<Change> diff(const std::vector<UsbDevice>& previous,
                                       const std::vector<UsbDevice>& current);

[[nodiscard]] ingest::UsbPayload payload(UsbAction action, const UsbDevice& device);

// Everything the watch runs with. The queue and the devices must outlive the runtime's tasks.
struct WatchInputs {
  std::shared_ptr<queue::actor::Queue> queue;
  pipeline::SharedGate gate;
  session::SharedSession session;
  std::shared_ptr<platform::UsbDevices> devices;
  core::Notification stop;
  core::Millis period = 15s;
};

// Lists the devices every period until `inputs.stop` is raised.
[[nodiscard]] core::Task<> run_usb_watch(core::AsyncRuntime& runtime, WatchInputs inputs);

}  // namespace vemlar::usb
