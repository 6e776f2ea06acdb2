#include "pipeline/usb.h"

#include <algorithm>
#include <array>
#include <exception>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/saturating.h"
#include "core/text.h"
#include "model/app_lock.h"

namespace vemlar::usb {
namespace {

constexpr size_t kLongestName = 120;
constexpr uint32_t kHubClass = 9;
constexpr int64_t kLastWorkingMs = 43'199'999;  // Since the clock-in.

constexpr std::array<std::string_view, 14> kPhoneWords = {
    "iphone", "ipad", "android", "pixel",  "galaxy", "oneplus", "redmi",
    "xiaomi", "oppo", "vivo",    "realme", "moto",   "nokia",   "phone"};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

size_t utf16_units(char32_t scalar) { return scalar > 0xffff ? 2 : 1; }

}  // namespace

std::string_view text(UsbKind kind) {
  switch (kind) {
    case UsbKind::Storage:
      return "storage";
    case UsbKind::Phone:
      return "phone";
    case UsbKind::Other:
      return "other";
  }
  return "other";
}

std::string_view text(UsbAction action) {
  return action == UsbAction::Connected ? "connected" : "removed";
}

std::optional<std::string> tidy(std::string_view raw) {
  const std::string valid = core::to_valid_utf8(raw);
  std::string_view rest = valid;
  std::string tidied;
  size_t characters = 0;
  size_t units = 0;
  for (std::string_view word = core::pop_word(rest); !word.empty(); word = core::pop_word(rest)) {
    if (!tidied.empty()) {
      if (characters == kLongestName || units == kLongestName) break;
      tidied += ' ';
      ++characters;
      ++units;
    }
    while (!word.empty()) {
      const std::string_view before = word;
      const char32_t scalar = core::pop_scalar(word);
      // The server counts UTF-16 units: a name of 120 characters beyond the first plane would be
      // refused there, so it is cut as short as the server needs.
      if (characters == kLongestName || units + utf16_units(scalar) > kLongestName) {
        rest = {};
        break;
      }
      tidied += before.substr(0, before.size() - word.size());
      ++characters;
      units += utf16_units(scalar);
    }
  }
  // A cut right after a space leaves that space at the end.
  if (!tidied.empty() && tidied.back() == ' ') tidied.pop_back();
  if (tidied.empty()) return std::nullopt;
  return tidied;
}

bool looks_like_phone(std::string_view name, const std::optional<std::string>&) {
  const std::string lower = ascii_lower(name);
  return std::any_of(kPhoneWords.begin(), kPhoneWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::optional<UsbKind> classify(std::optional<uint32_t> device_class, std::string_view name,
                                const std::optional<std::string>& maker, bool has_disk,
                                bool hid_input) {
  if (device_class == kHubClass) return std::nullopt;
  if (ascii_lower(name).find(" hub") != std::string::npos) return std::nullopt;
  if (has_disk) return UsbKind::Storage;
  if (hid_input) return std::nullopt;
  return looks_like_phone(name, maker) ? UsbKind::Phone : UsbKind::Other;
}

std::string device_id(std::optional<uint32_t> location, std::optional<uint32_t> vendor,
                      std::optional<uint32_t> product) {
  return fmt::format("{:x}:{:x}:{:x}", location.value_or(0), vendor.value_or(0),
                     product.value_or(0));
}

std::optional<UsbDevice> device_from(const platform::UsbDeviceInfo& info) {
  std::optional<std::string> name;
  if (info.product_name) name = tidy(*info.product_name);
  if (!name) return std::nullopt;
  std::optional<std::string> maker;
  if (info.maker) maker = tidy(*info.maker);
  const auto kind = classify(info.device_class, *name, maker, info.has_disk, info.hid_input);
  if (!kind) return std::nullopt;
  return UsbDevice{device_id(info.location, info.vendor, info.product), std::move(*name),
                   std::move(maker), *kind};
}

core::Result<std::vector<UsbDevice>, platform::UsbListError> list(platform::UsbDevices& devices) {
  auto listed = devices.list();
  if (!listed) return core::fail(listed.error());
  std::vector<UsbDevice> reported;
  for (const auto& info : *listed) {
    if (auto device = device_from(info)) reported.push_back(std::move(*device));
  }
  return reported;
}

std::vector<Change> diff(const std::vector<UsbDevice>& previous,
                         const std::vector<UsbDevice>& current) {
  const auto missing_from = [](const std::vector<UsbDevice>& from,
                               const std::vector<UsbDevice>& other) {
    std::unordered_set<std::string_view> ids;
    for (const auto& device : other) ids.insert(device.id);
    std::vector<UsbDevice> missing;
    for (const auto& device : from) {
      if (!ids.contains(device.id)) missing.push_back(device);
    }
    std::stable_sort(missing.begin(), missing.end(),
                     [](const UsbDevice& a, const UsbDevice& b) { return a.name < b.name; });
    return missing;
  };
  std::vector<Change> changes;
  for (auto& device : missing_from(previous, current)) {
    changes.emplace_back(UsbAction::Removed, std::move(device));
  }
  for (auto& device : missing_from(current, previous)) {
    changes.emplace_back(UsbAction::Connected, std::move(device));
  }
  return changes;
}

ingest::UsbPayload payload(UsbAction action, const UsbDevice& device) {
  return {std::string(text(action)), device.name, device.maker, std::string(text(device.kind))};
}

namespace {

class Watch {
 public:
  Watch(core::AsyncRuntime& runtime, WatchInputs inputs)
      : runtime_(runtime), clock_(runtime.clock()), in_(std::move(inputs)) {}

  core::Task<> run() {
    for (;;) {
      core::Waiter waiter(in_.stop);
      co_await round();
      if (co_await waiter.wait_for(clock_, in_.period)) break;
    }
  }

 private:
  bool may_report() const {
    if (applock::UP) return false;
    const session::SessionState state = session::read_session(in_.session);
    if (!state.clocked_in || state.paused_since_ms) return false;
    if (state.since_ms &&
        core::saturating_sub(clock_.wall_ms(), *state.since_ms) > kLastWorkingMs) {
      return false;
    }
    return pipeline::read_gate(in_.gate).allows(consent::ConsentScope::UsbDevices);
  }

  core::Task<> round() {
    if (!may_report()) {
      previous_.reset();
      co_return;
    }
    auto current = co_await runtime_.blocking([&] { return list_safely(); });
    // A listing that failed says nothing about the devices: taking it for an empty one would
    // report every device removed now and connected again at the next good listing.
    if (!current) co_return;
    if (previous_) {
      for (const auto& [action, device] : diff(*previous_, *current)) {
        std::string written = json::write(payload(action, device));
        std::ignore = co_await in_.queue->enqueue(queue::ItemKind::UsbDevice, std::move(written));
      }
    }
    previous_ = std::move(*current);
  }

  std::optional<std::vector<UsbDevice>> list_safely() {
    try {
      auto listed = list(*in_.devices);
      if (!listed) return std::nullopt;
      return std::move(*listed);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  core::AsyncRuntime& runtime_;
  core::Clock& clock_;
  WatchInputs in_;
  std::optional<std::vector<UsbDevice>> previous_;  // None: no listing to compare with.
};

}  // namespace

core::Task<> run_usb_watch(core::AsyncRuntime& runtime, WatchInputs inputs) {
  Watch watch(runtime, std::move(inputs));
  co_await watch.run();
}

}  // namespace vemlar::usb
