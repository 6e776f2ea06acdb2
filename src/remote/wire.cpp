#include "remote/wire.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/json.h"
#include "core/text.h"

namespace vemlar::remote::wire {
namespace {

using json::Value;

// The message itself is the first level; the core reader allows one more.
constexpr size_t kMaxDepth = 127;
constexpr size_t kMaxKeyCode = 32;
constexpr size_t kMaxFileName = 255;
constexpr uint64_t kDisplays = 16;

// Levels of arrays and objects in `value`, stopping early once past `limit`.
size_t depth(const Value& value, size_t limit) {
  if (!value.is_structured()) return 0;
  if (limit == 0) return 1;
  size_t deepest = 0;
  for (const Value& each : value) {
    deepest = std::max(deepest, depth(each, limit - 1));
    if (deepest >= limit) break;
  }
  return deepest + 1;
}

// The members of one message, by name in an object or by place in the array form. A missing
// member is null; a member the reader marked as repeated is discarded.
class Members {
 public:
  Members(const Value& message, bool array) : message_(message), array_(array) {}

  [[nodiscard]] const Value* get(std::string_view name, size_t place) const {
    if (array_) {
      const size_t at = place + 1;  // After the tag.
      return at < message_.size() ? &message_[at] : nullptr;
    }
    const auto member = message_.find(name);
    return member == message_.end() ? nullptr : &*member;
  }

 private:
  const Value& message_;
  const bool array_;
};

// Each reader takes a present member and says whether it has the right type and range.
std::optional<uint64_t> as_unsigned(const Value* member, uint64_t max) {
  // The core reader keeps integers written with a sign, a fraction or an exponent, and those
  // beyond 2^64 - 1, as other kinds of number.
  if (member == nullptr || !member->is_number_unsigned()) return std::nullopt;
  const uint64_t value = member->get<uint64_t>();
  if (value > max) return std::nullopt;
  return value;
}

std::optional<double> as_number(const Value* member) {
  // A number too large for a double is a binary marker, which is no number.
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::optional<bool> as_bool(const Value* member) {
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

const std::string* as_string(const Value* member) {
  if (member == nullptr || !member->is_string()) return nullptr;
  return &member->get_ref<const std::string&>();
}

bool finite(double value) { return std::isfinite(value); }

enum class Tag { Move, Button, Wheel, Key, Text, Clip, File, Pick, Got, Cancel, Bye };

struct TagInfo {
  std::string_view name;
  Tag tag;
  size_t members;  // In the array form; "button" may leave its last one out.
};

constexpr std::array<TagInfo, 11> kTags{{
    {"move", Tag::Move, 3},
    {"button", Tag::Button, 3},
    {"wheel", Tag::Wheel, 2},
    {"key", Tag::Key, 2},
    {"text", Tag::Text, 1},
    {"clip", Tag::Clip, 1},
    {"file", Tag::File, 2},
    {"pick", Tag::Pick, 0},
    {"got", Tag::Got, 1},
    {"cancel", Tag::Cancel, 0},
    {"bye", Tag::Bye, 0},
}};

const TagInfo* find_tag(const Value* tag) {
  const std::string* name = as_string(tag);
  if (name == nullptr) return nullptr;
  const auto found = std::find_if(kTags.begin(), kTags.end(),
                                  [&](const TagInfo& info) { return info.name == *name; });
  return found == kTags.end() ? nullptr : &*found;
}

std::optional<FromViewer> read_members(Tag tag, const Members& members) {
  switch (tag) {
    case Tag::Move: {
      const auto d = as_unsigned(members.get("d", 0), std::numeric_limits<uint64_t>::max());
      const auto x = as_number(members.get("x", 1));
      const auto y = as_number(members.get("y", 2));
      if (!d || !x || !y || *d >= kDisplays || !finite(*x) || !finite(*y)) return std::nullopt;
      return from::Move{*d, *x, *y};
    }
    case Tag::Button: {
      const auto b = as_unsigned(members.get("b", 0), 255);
      const auto down = as_bool(members.get("down", 1));
      const Value* n_member = members.get("n", 2);
      const auto n = n_member == nullptr ? std::optional<uint64_t>(1) : as_unsigned(n_member, 255);
      if (!b || !down || !n || *b > 2 || *n < 1 || *n > 3) return std::nullopt;
      return from::Button{static_cast<uint8_t>(*b), *down, static_cast<uint8_t>(*n)};
    }
    case Tag::Wheel: {
      const auto dx = as_number(members.get("dx", 0));
      const auto dy = as_number(members.get("dy", 1));
      if (!dx || !dy || !finite(*dx) || !finite(*dy)) return std::nullopt;
      return from::Wheel{*dx, *dy};
    }
    case Tag::Key: {
      const std::string* code = as_string(members.get("code", 0));
      const auto down = as_bool(members.get("down", 1));
      if (code == nullptr || !down || code->size() > kMaxKeyCode) return std::nullopt;
      return from::Key{*code, *down};
    }
    case Tag::Text: {
      const std::string* s = as_string(members.get("s", 0));
      // The reader gives only valid UTF-8, so scalars are what the viewer typed.
      if (s == nullptr || core::count_scalars(*s) > kMaxTextChars) return std::nullopt;
      return from::Text{*s};
    }
    case Tag::Clip: {
      const std::string* s = as_string(members.get("s", 0));
      if (s == nullptr || s->size() > kMaxClipBytes) return std::nullopt;
      return from::Clip{*s};
    }
    case Tag::File: {
      const std::string* name = as_string(members.get("name", 0));
      const auto size = as_unsigned(members.get("size", 1), std::numeric_limits<uint64_t>::max());
      if (name == nullptr || !size || name->empty() || name->size() > kMaxFileName) {
        return std::nullopt;
      }
      return from::File{*name, *size};
    }
    case Tag::Got: {
      const auto n = as_unsigned(members.get("n", 0), std::numeric_limits<uint64_t>::max());
      if (!n) return std::nullopt;
      return from::Got{*n};
    }
    case Tag::Pick:
      return from::Pick{};
    case Tag::Cancel:
      return from::Cancel{};
    case Tag::Bye:
      return from::Bye{};
  }
  return std::nullopt;
}

std::optional<FromViewer> read_object(const Value& message) {
  const auto tag_member = message.find("t");
  // A doubled "t" is discarded, which is no string.
  const TagInfo* tag = tag_member == message.end() ? nullptr : find_tag(&*tag_member);
  if (tag == nullptr) return std::nullopt;
  return read_members(tag->tag, Members(message, false));
}

std::optional<FromViewer> read_array(const Value& message) {
  const TagInfo* tag = message.empty() ? nullptr : find_tag(&message[0]);
  if (tag == nullptr) return std::nullopt;
  const size_t members = message.size() - 1;
  const bool fits = members == tag->members || (tag->tag == Tag::Button && members == 2);
  if (!fits) return std::nullopt;
  return read_members(tag->tag, Members(message, true));
}

// Appends `text` as a JSON string, escaping only what JSON requires.
void write_string(std::string_view text, std::string& out) {
  std::string valid;
  if (!core::is_valid_utf8(text)) {
    // A file name from disk need not be UTF-8; the viewer reads only UTF-8.
    valid = core::to_valid_utf8(text);
    text = valid;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Writes one object member by member, "t" first.
class Writer {
 public:
  explicit Writer(std::string_view tag) {
    out_ = "{\"t\":";
    write_string(tag, out_);
  }

  Writer& string(std::string_view name, std::string_view value) {
    key(name);
    write_string(value, out_);
    return *this;
  }
  Writer& number(std::string_view name, uint64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  Writer& boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
    return *this;
  }

  std::vector<uint8_t> finish() {
    out_ += '}';
    return {out_.begin(), out_.end()};
  }

 private:
  void key(std::string_view name) {
    out_ += ',';
    write_string(name, out_);
    out_ += ':';
  }

  std::string out_;
};

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::optional<FromViewer> parse(std::span<const uint8_t> bytes) {
  if (!bytes.empty() && bytes[0] == 0x00) {
    if (bytes.size() > kMaxData + 1) return std::nullopt;
    return from::Data{{bytes.begin() + 1, bytes.end()}};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Repeated keys are marked, not refused: only a repeated "t" or known member is invalid.
  const json::Result<Value> message = json::parse(text, json::RepeatedKeys::FailWhenRead);
  if (!message || depth(*message, kMaxDepth) > kMaxDepth) return std::nullopt;
  if (message->is_object()) return read_object(*message);
  if (message->is_array()) return read_array(*message);
  return std::nullopt;
}

std::vector<uint8_t> encode(const ToViewer& message) {
  return std::visit(
      Overloaded{
          [](const to::Ready& ready) {
            Writer writer("ready");
            writer.boolean("viewOnly", ready.view_only);
            if (ready.why) writer.string("why", *ready.why);
            return writer.finish();
          },
          [](const to::Clip& clip) { return Writer("clip").string("s", clip.s).finish(); },
          [](const to::Go&) { return Writer("go").finish(); },
          [](const to::File& file) {
            return Writer("file").string("name", file.name).number("size", file.size).finish();
          },
          [](const to::Got& got) { return Writer("got").number("n", got.n).finish(); },
          [](const to::Saved& saved) {
            return Writer("saved").string("name", saved.name).finish();
          },
          [](const to::Cancel& cancel) {
            return Writer("cancel").string("why", cancel.why).finish();
          },
      },
      message);
}

std::vector<uint8_t> data_message(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> message;
  message.reserve(bytes.size() + 1);
  message.push_back(0x00);
  message.insert(message.end(), bytes.begin(), bytes.end());
  return message;
}

}  // namespace vemlar::remote::wire
