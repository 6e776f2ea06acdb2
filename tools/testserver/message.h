#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/clock.h"

namespace vemlar::testserver {

struct Request {
  std::string method;
  std::string path;                            // "/v1/ingest"
  std::string query;                           // What follows the "?".
  std::map<std::string, std::string> headers;  // By lower-case name.
  std::string body;

  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::nullopt : std::optional(found->second);
  }
};

enum class Fault {
  None,
  Drop,     // Closes the connection without an answer.
  Hang,     // Never answers.
  CutBody,  // Closes the connection one byte short of the body it announced.
};

struct Response {
  uint16_t status = 200;
  std::string body = {};
  // Gains a "Date" from the server's clock unless it has one; an empty value leaves a header out.
  std::map<std::string, std::string> headers = {};
  core::Millis delay = {};  // In real time.
  Fault fault = Fault::None;
};

using Handler = std::function<Response(const Request&)>;

}  // namespace vemlar::testserver
