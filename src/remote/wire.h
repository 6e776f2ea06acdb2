#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The messages of the remote-control data channel, both ways, as the viewer's page writes and
// reads them once the envelope is opened.
namespace vemlar::remote::wire {

inline constexpr size_t kMaxData = 16'384;      // File bytes in one data message.
inline constexpr size_t kMaxClipBytes = 200'000;
inline constexpr size_t kMaxTextChars = 1'000;

namespace from {
struct Move {
  uint64_t d = 0;
  double x = 0;
  double y = 0;
  bool operator==(const Move&) const = default;
};
struct Button {
  uint8_t b = 0;
  bool down = false;
  uint8_t n = 1;
  bool operator==(const Button&) const = default;
};
struct Wheel {
  double dx = 0;
  double dy = 0;
  bool operator==(const Wheel&) const = default;
};
struct Key {
  std::string code;
  bool down = false;
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string s;
  bool operator==(const Text&) const = default;
};
struct Clip {
  std::string s;
  bool operator==(const Clip&) const = default;
};
struct File {
  std::string name;
  uint64_t size = 0;
  bool operator==(const File&) const = default;
};
struct Pick {
  bool operator==(const Pick&) const = default;
};
struct Got {
  uint64_t n = 0;
  bool operator==(const Got&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
struct Data {
  std::vector<uint8_t> bytes;  // Without the leading 0x00.
  bool operator==(const Data&) const = default;
};
struct Bye {
  bool operator==(const Bye&) const = default;
};
}  // namespace from

using FromViewer = std::variant<from::Move, from::Button, from::Wheel, from::Key, from::Text,
                                from::Clip, from::File, from::Pick, from::Got, from::Cancel,
                                from::Data, from::Bye>;

namespace to {
struct Ready {
  bool view_only = false;
  std::optional<std::string> why;  // "accessibility" when view only.
  bool operator==(const Ready&) const = default;
};
struct Clip {
  std::string s;
  bool operator==(const Clip&) const = default;
};
struct Go {
  bool operator==(const Go&) const = default;
};
struct File {
  std::string name;
  uint64_t size = 0;
  bool operator==(const File&) const = default;
};
struct Got {
  uint64_t n = 0;
  bool operator==(const Got&) const = default;
};
struct Saved {
  std::string name;
  bool operator==(const Saved&) const = default;
};
struct Cancel {
  std::string why;
  bool operator==(const Cancel&) const = default;
};
}  // namespace to

using ToViewer = std::variant<to::Ready, to::Clip, to::Go, to::File, to::Got, to::Saved, to::Cancel>;

// Nothing when the bytes are not a valid message.
[[nodiscard]] std::optional<FromViewer> parse(std::span<const uint8_t> bytes);
// Compact JSON.
[[nodiscard]] std::vector<uint8_t> encode(const ToViewer& message);
// 0x00 and the file bytes.
[[nodiscard]] std::vector<uint8_t> data_message(std::span<const uint8_t> bytes);

}  // namespace vemlar::remote::wire
