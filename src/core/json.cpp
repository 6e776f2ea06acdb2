#include "core/json.h"

#include <algorithm>

#include <fmt/core.h>

namespace vemlar::core::json {
namespace {

// Builds a Value from the parser's events, applying the rules the library has no switch for.
class Builder final : public nlohmann::json_sax<Value> {
 public:
  explicit Builder(RepeatedKeys repeated) : repeated_(repeated) {}

  Result<Value> finish() && {
    if (error_) return fail(Error{*error_});
    return Result<Value>(tl::in_place, std::move(root_));
  }

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(int64_t value) override { return add(value); }
  bool number_unsigned(uint64_t value) override { return add(value); }
  bool number_float(double value, const std::string&) override { return add(value); }
  bool string(std::string& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return refuse(ErrorKind::Syntax); }

  bool start_object(size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool key(std::string& key) override {
    open_.back().key = std::move(key);
    return true;
  }

  bool parse_error(size_t, const std::string&, const Value::exception&) override {
    return refuse(ErrorKind::Syntax);
  }

 private:
  struct Container {
    Value value;
    std::string key;  // Of the member being read.
  };

  bool refuse(ErrorKind kind) {
    error_ = kind;
    return false;
  }

  bool open(Value empty) {
    if (open_.size() == kMaxDepth) return refuse(ErrorKind::TooDeep);
    open_.push_back({std::move(empty), {}});
    return true;
  }

  bool close() {
    Value finished = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(finished));
  }

  bool add(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Container& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
      return true;
    }
    if (parent.value.contains(parent.key)) {
      if (repeated_ == RepeatedKeys::Fail) return refuse(ErrorKind::RepeatedKey);
      if (repeated_ == RepeatedKeys::FailWhenRead) value = Value(Value::value_t::discarded);
    }
    parent.value[std::move(parent.key)] = std::move(value);
    return true;
  }

  const RepeatedKeys repeated_;
  std::vector<Container> open_;
  Value root_;
  std::optional<ErrorKind> error_;
};

bool holds_repeated_key(const Value& value) {
  return value.is_discarded() ||
         (value.is_structured() && std::any_of(value.begin(), value.end(), holds_repeated_key));
}

}  // namespace

Error Error::inside(std::string_view key) const {
  return {kind, path.empty() ? std::string(key) : fmt::format("{}.{}", key, path)};
}

std::string_view text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Syntax:
      return "not valid JSON";
    case ErrorKind::TooDeep:
      return "nested too deeply";
    case ErrorKind::RepeatedKey:
      return "repeated key";
    case ErrorKind::MissingField:
      return "missing field";
    case ErrorKind::WrongType:
      return "wrong type";
    case ErrorKind::BadValue:
      return "value not allowed";
    case ErrorKind::BadLength:
      return "too many elements";
  }
  std::unreachable();
}

std::string text(const Error& error) {
  if (error.path.empty()) return std::string(text(error.kind));
  return fmt::format("{}: {}", text(error.kind), error.path);
}

Result<Value> parse(std::string_view input, RepeatedKeys repeated) {
  // The library skips a byte-order mark, and takes a NUL for the end of the input.
  if (input.starts_with("\xef\xbb\xbf") || input.contains('\0')) {
    return fail(Error{ErrorKind::Syntax});
  }
  Builder builder(repeated);
  Value::sax_parse(input, &builder);
  return std::move(builder).finish();
}

Result<Value> Codec<Value>::read(const Value& value) {
  if (holds_repeated_key(value)) return fail(Error{ErrorKind::RepeatedKey});
  return Result<Value>(tl::in_place, value);
}

void Codec<Value>::write(const Value& value, std::string& out) {
  out += value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

Result<bool> Codec<bool>::read(const Value& value) {
  if (!value.is_boolean()) return fail(Error{ErrorKind::WrongType});
  return value.get<bool>();
}

void Codec<bool>::write(bool value, std::string& out) { out += value ? "true" : "false"; }

Result<double> Codec<double>::read(const Value& value) {
  if (!value.is_number()) return fail(Error{ErrorKind::WrongType});
  return value.get<double>();
}

void Codec<double>::write(double value, std::string& out) { Codec<Value>::write(value, out); }

void Codec<std::string_view>::write(std::string_view value, std::string& out) {
  // Most text, and above all a picture's megabytes of base64, needs no escaping.
  const auto is_plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  };
  if (std::all_of(value.begin(), value.end(), is_plain)) {
    out.append(1, '"').append(value).append(1, '"');
  } else {
    Codec<Value>::write(value, out);
  }
}

Result<std::string> Codec<std::string>::read(const Value& value) {
  if (!value.is_string()) return fail(Error{ErrorKind::WrongType});
  return value.get<std::string>();
}

Result<Uuid> Codec<Uuid>::read(const Value& value) {
  if (!value.is_string()) return fail(Error{ErrorKind::WrongType});
  const std::optional<Uuid> id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return fail(Error{ErrorKind::BadValue});
  return *id;
}

void Codec<Uuid>::write(const Uuid& value, std::string& out) {
  Codec<std::string>::write(value.to_string(), out);
}

namespace detail {

Result<void> check_shape(const Value& value, size_t field_count, bool reads_arrays) {
  if (value.is_object()) return {};
  if (!value.is_array() || !reads_arrays) return fail(Error{ErrorKind::WrongType});
  if (value.size() > field_count) return fail(Error{ErrorKind::BadLength});
  return {};
}

const Value* find_field(const Value& value, std::string_view key, size_t place) {
  if (value.is_array()) return place < value.size() ? &value[place] : nullptr;
  const auto member = value.find(key);
  return member == value.end() ? nullptr : &*member;
}

void write_key(std::string_view key, std::string& out) {
  if (out.back() != '{') out += ',';
  Codec<std::string_view>::write(key, out);
  out += ':';
}

}  // namespace detail
}  // namespace vemlar::core::json
