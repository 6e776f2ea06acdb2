#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/uuid.h"

// Strict JSON reading and compact writing. A record lists its fields once, for both directions:
//
//   struct Reminder {
//     std::string id;
//     std::optional<std::string> body;
//     bool sound = false;
//
//     static constexpr auto json_record() {
//       return json::record(json::field("id", &Reminder::id),
//                           json::field("body", &Reminder::body),
//                           json::defaulted("sound", &Reminder::sound));
//     }
//   };
//
//   json::Result<Reminder> reminder = json::read<Reminder>(answer);
//   std::string text = json::write(*reminder);
//
// Keys that a record does not list are skipped whatever they hold. A listed key given twice, a
// missing required key, a value of another type and a number that does not fit fail the whole read.
// A member can be a bool, an integer, a double, a std::string, a Uuid, a Value, a record, a
// std::optional or std::vector of those, or anything else with a Codec.
namespace vemlar::core::json {

// JSON of no fixed shape; objects keep their members in byte order of the keys. Its own accessors
// throw or wrap, so take outside input out of it with from_value.
using Value = nlohmann::json;

inline constexpr size_t kMaxDepth = 128;

enum class ErrorKind { Syntax, TooDeep, RepeatedKey, MissingField, WrongType, BadValue, BadLength };

struct Error {
  ErrorKind kind;
  std::string path =
      {};  // Such as "notice.whatsNew.2". Never quotes the input, which may be secret.

  // The same error, seen from the object or array that holds the failed value under `key`.
  [[nodiscard]] Error inside(std::string_view key) const;
  bool operator==(const Error&) const = default;
};

[[nodiscard]] std::string_view text(ErrorKind kind);
[[nodiscard]] std::string text(const Error& error);

template <typename T>
using Result = core::Result<T, Error>;

enum class RepeatedKeys {
  Fail,
  KeepLast,
  // Keeps a marker in place of the value, so that from_value fails only if a record lists the key.
  // A number too large for a double is kept the same way.
  FailWhenRead,
};

enum class DeepValues {
  Fail,
  // Keeps a marker in place of a value that lies deeper than kMaxDepth, so that from_value fails
  // only if a record reads it: what a record does not list is skipped however deep it goes.
  FailWhenRead,
};

// One value with nothing but white space around it, nested at most kMaxDepth deep.
[[nodiscard]] Result<Value> parse(std::string_view input,
                                  RepeatedKeys repeated = RepeatedKeys::Fail,
                                  DeepValues deep = DeepValues::Fail);

// Whether `value` is the marker of DeepValues::FailWhenRead.
[[nodiscard]] bool is_too_deep(const Value& value);

// Specialise to make a type a record member:
//   static Result<T> read(const Value& value);
//   static void write(const T& value, std::string& out);  // Appends.
template <typename T>
struct Codec;

template <typename T>
[[nodiscard]] Result<T> from_value(const Value& value) {
  if (value.is_discarded()) return fail(Error{ErrorKind::RepeatedKey});
  if (is_too_deep(value)) return fail(Error{ErrorKind::TooDeep});
  if (value.is_binary()) return fail(Error{ErrorKind::BadValue});  // A number beyond a double.
  return Codec<T>::read(value);
}

template <typename T>
[[nodiscard]] Result<T> read(std::string_view input) {
  return parse(input, RepeatedKeys::FailWhenRead).and_then(from_value<T>);
}

// Compact; records in the order of their fields. Bytes that are not UTF-8 become U+FFFD.
template <typename T>
[[nodiscard]] std::string write(const T& value) {
  std::string out;
  Codec<T>::write(value, out);
  return out;
}

// For putting a record inside a Value, where its keys come out sorted.
template <typename T>
[[nodiscard]] Value to_value(const T& value) {
  return Value::parse(write(value));
}

template <typename Owner, typename Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  bool required;
};

// A field that must be there.
template <typename Owner, typename Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
  return {key, member, true};
}

// A std::optional field is empty when missing or null.
template <typename Owner, typename Member>
constexpr Field<Owner, std::optional<Member>> field(std::string_view key,
                                                    std::optional<Member> Owner::*member) {
  return {key, member, false};
}

// A field that keeps its initial value when missing. Null is a wrong type for it.
template <typename Owner, typename Member>
constexpr Field<Owner, Member> defaulted(std::string_view key, Member Owner::*member) {
  return {key, member, false};
}

template <typename... Fields>
struct Record {
  std::tuple<Fields...> fields;
  bool reads_arrays = false;
  bool writes_nulls = false;

  // Also reads an array of the values in field order, which may end after the last required one.
  constexpr Record or_array() const { return {fields, true, writes_nulls}; }
  // Writes an empty optional as null instead of leaving it out.
  constexpr Record with_nulls() const { return {fields, reads_arrays, true}; }
};

template <typename... Fields>
constexpr Record<Fields...> record(Fields... fields) {
  return {std::tuple<Fields...>(fields...)};
}

template <>
struct Codec<Value> {
  static Result<Value> read(const Value& value);
  static void write(const Value& value, std::string& out);
};

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& value);
  static void write(bool value, std::string& out);
};

template <>
struct Codec<double> {
  static Result<double> read(const Value& value);
  static void write(double value, std::string& out);
};

template <>
struct Codec<std::string_view> {  // Writing only.
  static void write(std::string_view value, std::string& out);
};

template <>
struct Codec<std::string> : Codec<std::string_view> {
  static Result<std::string> read(const Value& value);
};

template <>
struct Codec<Uuid> {
  static Result<Uuid> read(const Value& value);
  static void write(const Uuid& value, std::string& out);
};

// 60.0 and 6e1 are not integers.
template <std::integral T>
struct Codec<T> {
  static Result<T> read(const Value& value) {
    if (value.is_number_unsigned()) return narrow(value.get<uint64_t>());
    if (value.is_number_integer()) return narrow(value.get<int64_t>());
    return fail(Error{ErrorKind::WrongType});
  }

  static void write(T value, std::string& out) { out += std::to_string(value); }

 private:
  static Result<T> narrow(std::integral auto wide) {
    if (!std::in_range<T>(wide)) return fail(Error{ErrorKind::BadValue});
    return static_cast<T>(wide);
  }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& value) {
    if (value.is_null()) return std::optional<T>();
    Result<T> present = from_value<T>(value);
    if (!present) return fail(std::move(present.error()));
    return std::optional<T>(std::in_place, std::move(*present));
  }

  static void write(const std::optional<T>& value, std::string& out) {
    if (value) {
      Codec<T>::write(*value, out);
    } else {
      out += "null";
    }
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& value) {
    if (!value.is_array()) return fail(Error{ErrorKind::WrongType});
    std::vector<T> elements;
    for (const Value& each : value) {
      Result<T> element = from_value<T>(each);
      if (!element) return fail(element.error().inside(std::to_string(elements.size())));
      elements.push_back(std::move(*element));
    }
    return Result<std::vector<T>>(tl::in_place, std::move(elements));
  }

  static void write(const std::vector<T>& elements, std::string& out) {
    out += '[';
    for (size_t i = 0; i < elements.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::write(elements[i], out);
    }
    out += ']';
  }
};

namespace detail {

// Whether `value` has the outer shape of a record of `field_count` fields.
[[nodiscard]] Result<void> check_shape(const Value& value, size_t field_count, bool reads_arrays);
// The member of an object by its key or of an array by its place; null when it is missing.
[[nodiscard]] const Value* find_field(const Value& value, std::string_view key, size_t place);
// Appends a member's key to the object being written.
void write_key(std::string_view key, std::string& out);

template <typename T>
bool is_absent(const T&) {
  return false;
}
template <typename T>
bool is_absent(const std::optional<T>& value) {
  return !value.has_value();
}

}  // namespace detail

template <typename T>
concept IsRecord = requires {
  T::json_record();
};

template <IsRecord T>
struct Codec<T> {
  static Result<T> read(const Value& value) {
    constexpr auto kRecord = T::json_record();
    Result<void> status = detail::check_shape(value, std::tuple_size_v<decltype(kRecord.fields)>,
                                              kRecord.reads_arrays);
    T record{};
    size_t place = 0;
    for_each_field([&](const auto& field) {
      if (status) status = read_field(field, detail::find_field(value, field.key, place++), record);
    });
    if (!status) return fail(std::move(status.error()));
    return record;
  }

  static void write(const T& record, std::string& out) {
    out += '{';
    for_each_field([&]<typename Owner, typename Member>(const Field<Owner, Member>& field) {
      if (!T::json_record().writes_nulls && detail::is_absent(record.*field.member)) return;
      detail::write_key(field.key, out);
      Codec<Member>::write(record.*field.member, out);
    });
    out += '}';
  }

 private:
  static void for_each_field(const auto& visit) {
    std::apply([&](const auto&... fields) { (visit(fields), ...); }, T::json_record().fields);
  }

  template <typename Owner, typename Member>
  static Result<void> read_field(const Field<Owner, Member>& field, const Value* value, T& record) {
    if (value == nullptr) {
      if (field.required) return fail(Error{ErrorKind::MissingField, std::string(field.key)});
      return {};
    }
    Result<Member> member = from_value<Member>(*value);
    if (!member) return fail(member.error().inside(field.key));
    record.*field.member = std::move(*member);
    return {};
  }
};

}  // namespace vemlar::core::json

namespace vemlar {
namespace json = core::json;
}  // namespace vemlar
