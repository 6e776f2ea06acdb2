#include "core/json.h"

#include <gtest/gtest.h>

namespace vemlar::core::json {
namespace {

using namespace std::string_literals;

struct Inner {
  std::string name;
  std::optional<int64_t> size;

  static constexpr auto json_record() {
    return record(field("name", &Inner::name), field("size", &Inner::size)).or_array().with_nulls();
  }
};

struct Outer {
  uint16_t port = 0;
  bool on = true;
  std::optional<Uuid> id;
  std::vector<Inner> items;
  std::optional<Value> extra;

  static constexpr auto json_record() {
    return record(field("port", &Outer::port), defaulted("on", &Outer::on), field("id", &Outer::id),
                  defaulted("items", &Outer::items), field("extra", &Outer::extra));
  }
};

// The record written back, or the error's text.
std::string reread(std::string_view input) {
  const Result<Outer> outer = read<Outer>(input);
  return outer ? write(*outer) : text(outer.error());
}

TEST(Json, ReadsRecordsAndWritesThemInFieldOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {" {\"port\":65535}\r\n\t", R"({"port":65535,"on":true,"items":[]})"},
      {R"({"id":null,"on":false,"port":0})", R"({"port":0,"on":false,"items":[]})"},
      {R"({"x":{"port":1,"port":2},"x":[1e9],"port":3})", R"({"port":3,"on":true,"items":[]})"},
      {R"({"port":1,"items":[["a"],["b",-9223372036854775808],{"name":"\u00e9\n"}]})",
       R"({"port":1,"on":true,"items":[{"name":"a","size":null},)"
       R"({"name":"b","size":-9223372036854775808},{"name":"é\n","size":null}]})"},
      {R"({"extra":{"b":1,"a":[]},"id":"6BA7B8109DAD11D180B400C04FD430C8","port":1})",
       R"({"port":1,"on":true,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","items":[],)"
       R"("extra":{"a":[],"b":1}})"},
      // A number beyond a double is skipped like any other unknown member.
      {R"({"x":1e999999,"y":[-1E+400,"1e999",1e-999,2],"port":7,"z":{"w":)" +
           std::string(400, '9') + "}}",
       R"({"port":7,"on":true,"items":[]})"},
      {R"({"x":-1e999,"items":[{"name":"a","size":-0},["b",1]],"port":1})",
       R"({"port":1,"on":true,"items":[{"name":"a","size":0},{"name":"b","size":1}]})"},
  };
  for (const auto& [input, written] : cases) EXPECT_EQ(reread(input), written) << input;
}

TEST(Json, RefusesWhatDoesNotFitAndSaysWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not valid JSON"},
      {R"({"port":1} {})", "not valid JSON"},
      {"{\"port\":1}\0junk"s, "not valid JSON"},
      {"\xef\xbb\xbf{\"port\":1}", "not valid JSON"},
      {"{\"port\":1,\"x\":\"\xff\"}", "not valid JSON"},
      {R"({"port":1,"x":"\ud800"})", "not valid JSON"},
      {std::string(1'000'000, '['), "nested too deeply"},
      {"null", "wrong type"},
      {"[1]", "wrong type"},
      {"{}", "missing field: port"},
      {R"({"port":1,"port":1})", "repeated key: port"},
      {R"({"port":1,"id":null,"id":null,"id":null})", "repeated key: id"},
      {R"({"port":1,"extra":[{"a":1,"a":2}]})", "repeated key: extra"},
      {R"({"port":65536})", "value not allowed: port"},
      {R"({"port":-1})", "value not allowed: port"},
      {R"({"port":60.0})", "wrong type: port"},
      {R"({"port":6e1})", "wrong type: port"},
      {R"({"port":"1"})", "wrong type: port"},
      {R"({"port":true})", "wrong type: port"},
      {R"({"port":1,"on":null})", "wrong type: on"},
      {R"({"port":1,"id":"nope"})", "value not allowed: id"},
      {R"({"port":1,"items":[[]]})", "missing field: items.0.name"},
      {R"({"port":1,"items":[["a"],["b",1,2]]})", "too many elements: items.1"},
      {R"({"port":1,"items":[["a",9223372036854775808]]})", "value not allowed: items.0.size"},
      {R"({"port":1e999})", "value not allowed: port"},
      {R"({"port":1,"items":[["a",1e999]]})", "value not allowed: items.0.size"},
      {R"({"port":1,"extra":[0,-1e999]})", "value not allowed: extra"},
      {R"({"x":1e999,"port":1,})", "not valid JSON"},
      {R"({"x":1e999,"port":01})", "not valid JSON"},
      {R"({"x":1e999,"port":1.})", "not valid JSON"},
      {R"({"x":1e999,"port":1}x)", "not valid JSON"},
  };
  for (const auto& [input, error] : cases) EXPECT_EQ(reread(input), error) << input.substr(0, 80);
}

TEST(Json, ParsesValuesWithinTheDepthLimitAndByTheRuleForRepeatedKeys) {
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(deepest));
  EXPECT_FALSE(parse('[' + deepest + ']'));
  EXPECT_EQ(parse(R"([{"a":1,"a":2}])").error().kind, ErrorKind::RepeatedKey);
  EXPECT_EQ(write(parse(R"({"a":1,"a":2})", RepeatedKeys::KeepLast).value()), R"({"a":2})");
}

TEST(Json, WritesAnyBytesAsValidText) {
  EXPECT_EQ(write("\"\\\x01/\x7f \xff"s), "\"\\\"\\\\\\u0001/\x7f \uFFFD\"");
  EXPECT_EQ(write(to_value(Outer{.port = 1})), R"({"items":[],"on":true,"port":1})");
}

}  // namespace
}  // namespace vemlar::core::json
