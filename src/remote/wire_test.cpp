#include "remote/wire.h"

#include <string>

#include <gtest/gtest.h>

namespace vemlar::remote::wire {
namespace {

using namespace std::literals;

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<FromViewer> parse_text(std::string_view text) { return parse(bytes_of(text)); }

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string nested(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(WireTest, FileDataIsTheBytesAfterTheZero) {
  const std::string most = std::string(1, '\0') + std::string(kMaxData, 'x');
  const struct {
    std::string message;
    std::optional<size_t> data;
  } cases[] = {
      {std::string(1, '\0'), 0},
      {std::string("\0ab", 3), 2},
      {most, kMaxData},
      {most + "x", std::nullopt},
      // The zero byte decides, whatever follows.
      {std::string("\0{\"t\":\"bye\"}", 12), 11},
  };
  for (const auto& c : cases) {
    const auto message = parse_text(c.message);
    if (!c.data) {
      EXPECT_FALSE(message) << c.message.size();
      continue;
    }
    ASSERT_TRUE(message) << c.message.size();
    const auto* data = std::get_if<from::Data>(&*message);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->bytes.size(), *c.data);
    EXPECT_EQ(text_of(data->bytes), c.message.substr(1));
  }
}

TEST(WireTest, ReadsEveryMessage) {
  const struct {
    std::string_view text;
    FromViewer message;
  } cases[] = {
      {R"({"t":"move","d":0,"x":0.25,"y":1})", from::Move{0, 0.25, 1.0}},
      {R"({"t":"move","d":15,"x":2,"y":-3e-1})", from::Move{15, 2.0, -0.3}},
      {R"({"x":0.5,"y":0.5,"d":1,"t":"move"})", from::Move{1, 0.5, 0.5}},
      {R"({"t":"button","b":0,"down":true})", from::Button{0, true, 1}},
      {R"({"t":"button","b":2,"down":false,"n":3})", from::Button{2, false, 3}},
      {R"({"t":"wheel","dx":-1.5,"dy":120})", from::Wheel{-1.5, 120}},
      {R"({"t":"key","code":"ShiftLeft","down":true})", from::Key{"ShiftLeft", true}},
      {R"({"t":"key","code":"Key\u0041","down":false})", from::Key{"KeyA", false}},
      {R"({"t":"text","s":"h\u00e9llo \ud83d\ude00"})",
       from::Text{"h\xc3\xa9llo \xf0\x9f\x98\x80"}},
      {R"({"t":"clip","s":""})", from::Clip{""}},
      {R"({"t":"file","name":"a\"b\n.pdf","size":0})", from::File{"a\"b\n.pdf", 0}},
      {R"({"t":"file","name":"x","size":18446744073709551615})",
       from::File{"x", 18446744073709551615u}},
      {R"({"t":"pick"})", from::Pick{}},
      {R"({"t":"pick","name":"x","n":[1,{"a":null}]})", from::Pick{}},
      {R"({"t":"got","n":262144})", from::Got{262144}},
      {R"({"t":"cancel","why":7})", from::Cancel{}},
      {R"({"t":"bye"})", from::Bye{}},
      // White space of JSON's four kinds around the value.
      {" \t\r\n{\"t\":\"bye\"}\n ", from::Bye{}},
      // Members of other names are ignored whatever they hold, even given twice.
      {R"({"t":"got","n":1,"N":{"x":[[]]},"m":1,"m":2,"big":1e999})", from::Got{1}},
      {R"({"t":"got","n":1,"inner":{"n":1,"n":2}})", from::Got{1}},
      // The array form.
      {R"(["got",5])", from::Got{5}},
      {R"(["pick"])", from::Pick{}},
      {R"(["move",3,0.5,0.75])", from::Move{3, 0.5, 0.75}},
      {R"(["button",1,true])", from::Button{1, true, 1}},
      {R"(["button",1,true,2])", from::Button{1, true, 2}},
      {R"(["file","a.txt",9])", from::File{"a.txt", 9}},
  };
  for (const auto& c : cases) {
    const auto message = parse_text(c.text);
    ASSERT_TRUE(message) << c.text;
    EXPECT_EQ(*message, c.message) << c.text;
  }
}

TEST(WireTest, RefusesWhatBreaksARule) {
  const std::string_view cases[] = {
      "",
      " ",
      "\xef\xbb\xbf{\"t\":\"bye\"}",  // A byte-order mark is no white space.
      R"({"t":"bye"} {"t":"bye"})",
      R"({"t":"bye"}x)",
      R"({"t":"bye"})"
      "\v",
      R"({"t":"bye")",
      "{\"t\":\"bye\"}\0"sv,
      R"({"t":"bye",})",
      "{\"t\":\"text\",\"s\":\"\xff\"}",  // Not UTF-8.
      R"({"t":"text","s":"\ud800"})",     // A lone surrogate.
      "{\"t\":\"text\",\"s\":\"a\nb\"}",  // An unescaped control character.
      R"("bye")",
      "true",
      "7",
      "null",
      // The tag.
      R"({"t":"Move","d":0,"x":0,"y":0})",
      R"({"t":"hello"})",
      R"({"t":1})",
      R"({"t":null})",
      R"({"t":["bye"]})",
      R"({"T":"bye"})",
      R"({})",
      R"({"t":"bye","t":"bye"})",
      R"({"t":"bye","\u0074":"bye"})",
      // Known members: doubled, missing, of another type, out of range.
      R"({"t":"move","d":0,"x":0.5,"x":0.5,"y":0})",
      R"({"t":"move","d":0,"x":0.5})",
      R"({"t":"move","d":16,"x":0,"y":0})",
      R"({"t":"move","d":1.0,"x":0,"y":0})",
      R"({"t":"move","d":1e0,"x":0,"y":0})",
      R"({"t":"move","d":-1,"x":0,"y":0})",
      R"({"t":"move","d":-0,"x":0,"y":0})",
      R"({"t":"move","d":"1","x":0,"y":0})",
      R"({"t":"move","d":0,"x":"0.5","y":0})",
      R"({"t":"move","d":0,"x":1e999,"y":0})",
      R"({"t":"move","d":0,"x":null,"y":0})",
      R"({"t":"button","b":3,"down":true})",
      R"({"t":"button","b":256,"down":true})",
      R"({"t":"button","b":0,"down":1})",
      R"({"t":"button","b":0,"down":true,"n":0})",
      R"({"t":"button","b":0,"down":true,"n":4})",
      R"({"t":"button","b":0,"down":true,"n":null})",
      R"({"t":"button","b":0,"down":true,"n":1,"n":1})",
      R"({"t":"wheel","dx":0})",
      R"({"t":"wheel","dx":-1e999,"dy":0})",
      R"({"t":"key","code":"KeyA"})",
      R"({"t":"key","code":5,"down":true})",
      R"({"t":"text"})",
      R"({"t":"clip","s":null})",
      R"({"t":"file","name":"","size":1})",
      R"({"t":"file","name":"a","size":18446744073709551616})",
      R"({"t":"got"})",
      R"({"t":"got","n":1.5})",
      // The array form.
      "[]",
      R"([1,5])",
      R"(["Got",5])",
      R"(["got"])",
      R"(["got",5,6])",
      R"(["got","5"])",
      R"(["pick",1])",
      R"(["button",1])",
      R"(["button",1,true,1,1])",
      R"(["button",1,true,null])",
      R"(["move",16,0,0])",
  };
  for (const auto text : cases) EXPECT_FALSE(parse_text(text)) << text;
}

TEST(WireTest, LimitsStringsAndNesting) {
  const auto key = [](size_t bytes) {
    return R"({"t":"key","down":true,"code":")" + std::string(bytes, 'K') + "\"}";
  };
  const auto text = [](size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += "\xf0\x9f\x98\x80";  // Four bytes, one character.
    return R"({"t":"text","s":")" + s + "\"}";
  };
  const auto clip = [](size_t bytes) {
    return R"({"t":"clip","s":")" + std::string(bytes, 'c') + "\"}";
  };
  const auto file = [](size_t bytes) {
    return R"({"t":"file","size":1,"name":")" + std::string(bytes, 'f') + "\"}";
  };
  const auto ignored = [](size_t levels) {
    // The message is the first level.
    return R"({"t":"bye","deep":)" + nested(levels - 1) + "}";
  };
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {key(32), true},
      {key(33), false},
      // An escape is counted as what it stands for.
      {R"({"t":"key","down":true,"code":")" + std::string(31, 'K') + R"(\u00e9"})", false},
      {R"({"t":"key","down":true,"code":")" + std::string(30, 'K') + R"(\u00e9"})", true},
      {text(1000), true},
      {text(1001), false},
      {clip(kMaxClipBytes), true},
      {clip(kMaxClipBytes + 1), false},
      {file(255), true},
      {file(256), false},
      {ignored(127), true},
      {ignored(128), false},
      {ignored(300), false},
      {R"({"t":"clip","s":")" + nested(300) + "\"}", true},  // Brackets in a string are text.
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_text(c.text).has_value(), c.valid) << c.text.substr(0, 80);
  }
}

TEST(WireTest, WritesCompactJson) {
  const struct {
    ToViewer message;
    std::string_view text;
  } cases[] = {
      {to::Ready{false, std::nullopt}, R"({"t":"ready","viewOnly":false})"},
      {to::Ready{true, "accessibility"}, R"({"t":"ready","viewOnly":true,"why":"accessibility"})"},
      {to::Clip{"a/b\x7f\xc3\xa9"}, "{\"t\":\"clip\",\"s\":\"a/b\x7f\xc3\xa9\"}"},
      {to::Go{}, R"({"t":"go"})"},
      {to::File{"say \"hi\"\n.txt", 18446744073709551615u},
       R"({"t":"file","name":"say \"hi\"\n.txt","size":18446744073709551615})"},
      {to::Got{262144}, R"({"t":"got","n":262144})"},
      {to::Got{0}, R"({"t":"got","n":0})"},
      {to::Saved{std::string("\\\b\t\f\r\x01\x1f\0", 8)},
       R"({"t":"saved","name":"\\\b\t\f\r\u0001\u001f\u0000"})"},
      {to::Cancel{"One file at a time"}, R"({"t":"cancel","why":"One file at a time"})"},
      // A name from disk that is not UTF-8 still gives text the viewer can read.
      {to::Saved{"a\xff.txt"}, "{\"t\":\"saved\",\"name\":\"a\xef\xbf\xbd.txt\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(encode(c.message)), c.text) << c.text;

  EXPECT_EQ(encode(to::Ready{false, std::nullopt}).size(), 30u);
  EXPECT_EQ(encode(to::Ready{true, "accessibility"}).size(), 51u);
  EXPECT_EQ(encode(to::Go{}).size(), 10u);
  EXPECT_EQ(encode(to::Got{262144}).size(), 22u);
  EXPECT_EQ(encode(to::Cancel{"One file at a time"}).size(), 41u);
}

TEST(WireTest, WrapsFileDataAfterAZero) {
  const std::vector<uint8_t> piece{0, 1, 2, 255};
  EXPECT_EQ(data_message(piece), (std::vector<uint8_t>{0, 0, 1, 2, 255}));
  EXPECT_EQ(data_message({}), std::vector<uint8_t>{0});
  const auto back = parse(data_message(piece));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, FromViewer(from::Data{piece}));
}

}  // namespace
}  // namespace vemlar::remote::wire
