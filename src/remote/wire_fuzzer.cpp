// Reads arbitrary bytes as a message from the viewer.

#include <charconv>
#include <string>

#include "core/json.h"
#include "core/panic.h"
#include "remote/wire.h"

namespace vemlar::remote::wire {
namespace {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// clang 14 does not deduce an aggregate's arguments by itself.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string quoted(const std::string& text) { return json::Value(text).dump(); }

std::string number(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, written.ptr};
}

// A message written again by its members, as an object and in the array form.
struct Forms {
  std::string object;
  std::string array;
};

Forms forms_of(std::string_view tag,
               std::initializer_list<std::pair<const char*, std::string>> members) {
  Forms forms{"{\"t\":" + quoted(std::string(tag)), "[" + quoted(std::string(tag))};
  for (const auto& [name, value] : members) {
    forms.object += ",\"" + std::string(name) + "\":" + value;
    forms.array += "," + value;
  }
  forms.object += "}";
  forms.array += "]";
  return forms;
}

std::optional<Forms> written_again(const FromViewer& message) {
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return std::visit(
      Overloaded{
          [&](const from::Move& m) -> std::optional<Forms> {
            return forms_of("move",
                            {{"d", std::to_string(m.d)}, {"x", number(m.x)}, {"y", number(m.y)}});
          },
          [&](const from::Button& b) -> std::optional<Forms> {
            return forms_of(
                "button",
                {{"b", std::to_string(b.b)}, {"down", flag(b.down)}, {"n", std::to_string(b.n)}});
          },
          [&](const from::Wheel& w) -> std::optional<Forms> {
            return forms_of("wheel", {{"dx", number(w.dx)}, {"dy", number(w.dy)}});
          },
          [&](const from::Key& k) -> std::optional<Forms> {
            return forms_of("key", {{"code", quoted(k.code)}, {"down", flag(k.down)}});
          },
          [&](const from::Text& t) -> std::optional<Forms> {
            return forms_of("text", {{"s", quoted(t.s)}});
          },
          [&](const from::Clip& c) -> std::optional<Forms> {
            return forms_of("clip", {{"s", quoted(c.s)}});
          },
          [&](const from::File& f) -> std::optional<Forms> {
            return forms_of("file", {{"name", quoted(f.name)}, {"size", std::to_string(f.size)}});
          },
          [&](const from::Got& g) -> std::optional<Forms> {
            return forms_of("got", {{"n", std::to_string(g.n)}});
          },
          [&](const from::Pick&) -> std::optional<Forms> { return forms_of("pick", {}); },
          [&](const from::Cancel&) -> std::optional<Forms> { return forms_of("cancel", {}); },
          [&](const from::Bye&) -> std::optional<Forms> { return forms_of("bye", {}); },
          [&](const from::Data&) -> std::optional<Forms> { return std::nullopt; },
      },
      message);
}

std::optional<FromViewer> parse_text(const std::string& text) {
  return parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::optional<FromViewer> parse_bytes(const std::vector<uint8_t>& bytes) { return parse(bytes); }

void check(std::span<const uint8_t> bytes) {
  const std::optional<FromViewer> message = parse(bytes);
  if (!message) return;
  if (const auto* data = std::get_if<from::Data>(&*message)) {
    VEMLAR_CHECK(data->bytes.size() <= kMaxData);
    VEMLAR_CHECK(parse_bytes(data_message(data->bytes)) == message);
    return;
  }
  // Whatever was read reads the same when written plainly, in either form.
  const std::optional<Forms> forms = written_again(*message);
  VEMLAR_CHECK(forms.has_value());
  VEMLAR_CHECK(parse_text(forms->object) == message);
  VEMLAR_CHECK(parse_text(forms->array) == message);

  // What the computer writes, the same reader takes back unchanged where the two share a form.
  if (const auto* clip = std::get_if<from::Clip>(&*message)) {
    VEMLAR_CHECK(parse_bytes(encode(to::Clip{clip->s})) == message);
  } else if (const auto* file = std::get_if<from::File>(&*message)) {
    VEMLAR_CHECK(parse_bytes(encode(to::File{file->name, file->size})) == message);
  } else if (const auto* got = std::get_if<from::Got>(&*message)) {
    VEMLAR_CHECK(parse_bytes(encode(to::Got{got->n})) == message);
  } else if (const auto* key = std::get_if<from::Key>(&*message)) {
    VEMLAR_CHECK(parse_bytes(encode(to::Clip{key->code})) == FromViewer(from::Clip{key->code}));
  } else if (const auto* text = std::get_if<from::Text>(&*message)) {
    VEMLAR_CHECK(parse_bytes(encode(to::Clip{text->s})) == FromViewer(from::Clip{text->s}));
  }
}

}  // namespace
}  // namespace vemlar::remote::wire

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vemlar::remote::wire::check({data, size});
  return 0;
}
