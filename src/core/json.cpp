#include "core/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/core.h>

namespace vemlar::core::json {
namespace {

// The library's error for a number too large for a double.
constexpr int kNumberOverflow = 406;

// Stands for a number too large for a double: from_value refuses it, and only there, so that a
// record that does not list its key skips it like any other value.
Value too_large() { return Value::binary({}); }

// Stands for a value nested too deeply; told from too_large() by its subtype.
constexpr std::uint64_t kTooDeepSubtype = 1;
Value too_deep() { return Value::binary({}, kTooDeepSubtype); }

// Builds a Value from the parser's events, applying the rules the library has no switch for.
class Builder final : public nlohmann::json_sax<Value> {
 public:
  // `too_large` holds the places, in the order of all numbers in the text, of those that stand
  // for numbers too large for a double, ascending.
  explicit Builder(RepeatedKeys repeated, DeepValues deep, std::vector<size_t> too_large = {})
      : repeated_(repeated), deep_(deep), too_large_(std::move(too_large)) {}

  Result<Value> finish() && {
    if (error_) return fail(Error{*error_});
    return Result<Value>(tl::in_place, std::move(root_));
  }

  [[nodiscard]] bool overflowed() const { return overflowed_; }

  bool null() override { return skipping_ > 0 || add(nullptr); }
  bool boolean(bool value) override { return skipping_ > 0 || add(value); }
  bool number_integer(int64_t value) override { return add_number(value); }
  bool number_unsigned(uint64_t value) override { return add_number(value); }
  bool number_float(double value, const std::string&) override { return add_number(value); }
  bool string(std::string& value) override { return skipping_ > 0 || add(std::move(value)); }
  bool binary(binary_t&) override { return refuse(ErrorKind::Syntax); }

  bool start_object(size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool key(std::string& key) override {
    if (skipping_ == 0) open_.back().key = std::move(key);
    return true;
  }

  bool parse_error(size_t, const std::string&, const Value::exception& error) override {
    overflowed_ = error.id == kNumberOverflow;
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

  // Too deep a value is only counted through, without a stack of its own, so that no depth of it
  // costs more than its text.
  bool open(Value empty) {
    if (skipping_ > 0 || open_.size() == kMaxDepth) {
      if (deep_ == DeepValues::Fail) return refuse(ErrorKind::TooDeep);
      ++skipping_;
      return true;
    }
    open_.push_back({std::move(empty), {}});
    return true;
  }

  bool close() {
    if (skipping_ > 0) return --skipping_ > 0 || add(too_deep());
    Value finished = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(finished));
  }

  bool add_number(Value value) {
    const size_t place = numbers_++;
    if (next_too_large_ < too_large_.size() && too_large_[next_too_large_] == place) {
      ++next_too_large_;
      value = too_large();
    }
    return skipping_ > 0 || add(std::move(value));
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
  const DeepValues deep_;
  size_t skipping_ = 0;  // How deep inside a value too deep to keep.
  const std::vector<size_t> too_large_;
  size_t next_too_large_ = 0;
  size_t numbers_ = 0;
  std::vector<Container> open_;
  Value root_;
  std::optional<ErrorKind> error_;
  bool overflowed_ = false;
};

bool is_json_number(std::string_view token) {
  size_t at = 0;
  const auto digits = [&] {
    const size_t start = at;
    while (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) ++at;
    return at > start;
  };
  if (at < token.size() && token[at] == '-') ++at;
  if (at < token.size() && token[at] == '0') {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (at < token.size() && token[at] == '.' && (++at, !digits())) return false;
  if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
    ++at;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

// Whether a JSON number is too large for a double, as 1e999 is. One too close to zero reads as 0.
bool is_too_large(std::string_view token) {
  double value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  // Out of range either way: the place of the first significant digit tells which.
  if (token.starts_with('-')) token.remove_prefix(1);
  const size_t exponent_at = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, exponent_at);
  int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view text = token.substr(exponent_at + 1);
    const bool negative = text.starts_with('-');
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    constexpr int64_t kFarEnough = int64_t{1} << 40;
    for (const char digit : text) exponent = std::min(exponent * 10 + (digit - '0'), kFarEnough);
    if (negative) exponent = -exponent;
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;
  const int64_t place = first < point ? static_cast<int64_t>(point - first - 1)
                                      : -static_cast<int64_t>(first - point);
  return place + exponent > 0;
}

// Replaces every number too large for a double with 0, and gives the places of those among all
// the numbers of the text. Only meant for text that is valid JSON as far as the parser read it:
// what follows is parsed again anyway.
std::pair<std::string, std::vector<size_t>> without_too_large(std::string_view input) {
  constexpr std::string_view kNumberChars = "0123456789+-.eE";
  std::string out;
  out.reserve(input.size());
  std::vector<size_t> places;
  size_t numbers = 0;
  for (size_t at = 0; at < input.size();) {
    const char c = input[at];
    if (c == '"') {
      size_t end = at + 1;
      while (end < input.size() && input[end] != '"') end += input[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, input.size());
      out.append(input.substr(at, end - at));
      at = end;
    } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      const size_t end = std::min(input.find_first_not_of(kNumberChars, at), input.size());
      const std::string_view token = input.substr(at, end - at);
      if (is_json_number(token) && is_too_large(token)) {
        places.push_back(numbers);
        out += '0';
      } else {
        out.append(token);
      }
      ++numbers;
      at = end;
    } else {
      out += c;
      ++at;
    }
  }
  return {std::move(out), std::move(places)};
}

// What from_value refuses wherever it stands in a value, or nothing.
std::optional<ErrorKind> refused_inside(const Value& value) {
  if (value.is_discarded()) return ErrorKind::RepeatedKey;
  if (is_too_deep(value)) return ErrorKind::TooDeep;
  if (value.is_binary()) return ErrorKind::BadValue;
  if (!value.is_structured()) return std::nullopt;
  for (const Value& each : value) {
    if (const auto refused = refused_inside(each)) return refused;
  }
  return std::nullopt;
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

bool is_too_deep(const Value& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kTooDeepSubtype;
}

Result<Value> parse(std::string_view input, RepeatedKeys repeated, DeepValues deep) {
  // The library skips a byte-order mark, and takes a NUL for the end of the input.
  if (input.starts_with("\xef\xbb\xbf") || input.contains('\0')) {
    return fail(Error{ErrorKind::Syntax});
  }
  Builder builder(repeated, deep);
  Value::sax_parse(input, &builder);
  if (!builder.overflowed() || repeated != RepeatedKeys::FailWhenRead) {
    return std::move(builder).finish();
  }
  // The parser cannot go on past such a number, so it reads a copy without them once more.
  auto [readable, too_large] = without_too_large(input);
  Builder again(repeated, deep, std::move(too_large));
  Value::sax_parse(readable, &again);
  return std::move(again).finish();
}

Result<Value> Codec<Value>::read(const Value& value) {
  if (const auto refused = refused_inside(value)) return fail(Error{*refused});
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
