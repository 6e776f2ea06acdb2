#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// One answer of the relay, as a test scripts it.
struct RelayStep {
  uint16_t status = 200;
  std::string body;
  Fault fault = Fault::None;

  // {"apiVersion": "v1", "live": "go"} with the members of `extra`.
  [[nodiscard]] static RelayStep go(const json::Value& extra = json::Value::object());
  [[nodiscard]] static RelayStep stop(const json::Value& extra = json::Value::object());
  // The connection closes with no answer.
  [[nodiscard]] static RelayStep silent();
};

// "/v1/live": the relay between a computer and its viewer. Heartbeats and pictures of a view get the
// view's script in order; its last step then keeps answering. A view without a script goes on.
// The statistics are checked and the end reports, transfers and pictures kept.
class Live {
 public:
  // The statistics record's keys: always these, and the three timings only when the set-up
  // reached them.
  static const std::vector<std::string> kStatsKeys;
  static const std::vector<std::string> kStatsTimings;

  struct Post {
    std::string kind;  // "heartbeat", "picture", "stats", "end", "transfer"
    std::optional<int64_t> display;
    std::optional<std::string> key;           // The "X-Vemlar-Live-Key" header.
    std::optional<std::string> content_type;  // As it arrived; none without the header.
    std::string body;
    std::string end;           // The end report's word.
    bool well_formed = true;   // Statistics: one object, its keys sorted, the right key set.
    int64_t steady_ms = 0;     // By the server's clock.
    std::string answer;        // The body it was answered with.
  };

  Live(const core::Clock& clock, Devices& devices);

  void script(const std::string& view, std::vector<RelayStep> steps);
  [[nodiscard]] std::vector<Post> posts(const std::string& view) const;
  [[nodiscard]] std::vector<Post> posts(const std::string& view, const std::string& kind) const;

 private:
  Response answer(const Request& request);

  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<RelayStep>> scripts_;
  std::map<std::string, std::vector<Post>> posts_;
};

// "/v1/recording": the chunks of recorded sessions, answered by a script of steps, then "recorded".
class Recording {
 public:
  struct Chunk {
    std::string view;
    std::string track;
    std::string seq;
    std::string body;
  };

  explicit Recording(Devices& devices);

  void script(std::vector<RelayStep> steps);
  [[nodiscard]] std::vector<Chunk> chunks() const;

 private:
  mutable std::mutex mutex_;
  std::deque<RelayStep> steps_;
  std::vector<Chunk> chunks_;
};

// The value of `key` in a query, as it arrived.
[[nodiscard]] std::optional<std::string> query_value(const std::string& query,
                                                     const std::string& key);

}  // namespace vemlar::testserver
