#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
  // {"apiVersion": "v1", "recorded": ...}: a transfer record's answer.
  [[nodiscard]] static RelayStep recorded(bool stored, uint16_t status = 200);
  // No answer until the client gives up.
  [[nodiscard]] static RelayStep hang();
};

// "/v1/live": the relay between a computer and its viewer. Heartbeats and pictures of a view get
// the view's script in order; its last step then keeps answering. A view without a script goes on.
// The statistics are checked and the end reports, transfers and pictures kept. Transfer records get
// the view's transfer script in order, then "recorded" true.
class Live {
 public:
  // The statistics record's keys: always these, and the others only when present: the three
  // timings when the set-up reached them, the untyped characters of a control session when any.
  static const std::vector<std::string> kStatsKeys;
  static const std::vector<std::string> kStatsOptional;

  struct Post {
    std::string kind;  // "heartbeat", "picture", "stats", "end", "transfer"
    std::optional<int64_t> display;
    std::optional<std::string> key;           // The "X-Vemlar-Live-Key" header.
    std::optional<std::string> content_type;  // As it arrived; none without the header.
    std::string body;
    std::string end;          // The end report's word.
    bool well_formed = true;  // Statistics: one object, its keys sorted, the right key set.
    int64_t steady_ms = 0;    // By the server's clock.
    std::string answer;       // The body it was answered with.
  };

  Live(const core::Clock& clock, Devices& devices);

  // One file transfer as the computer recorded it; an unreadable record has an empty direction.
  struct Transfer {
    std::string direction;
    std::string name;
    int64_t size = -1;
    std::string answer;
  };

  void script(const std::string& view, std::vector<RelayStep> steps);
  void script_transfers(const std::string& view, std::vector<RelayStep> steps);
  [[nodiscard]] std::vector<Transfer> transfers(const std::string& view) const;
  [[nodiscard]] std::vector<Post> posts(const std::string& view) const;
  [[nodiscard]] std::vector<Post> posts(const std::string& view, const std::string& kind) const;

 private:
  Response answer(const Request& request);

  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<RelayStep>> scripts_;
  std::map<std::string, std::deque<RelayStep>> transfer_scripts_;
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

// "/v1/live-rtc": the signalling between a computer and its viewer. A view's scripted answers for a
// step go first, in order; then the viewer's side answers: the ice step with the viewer's key and
// the ICE servers once `viewer` has given them ("no_viewer_key" until then), the other steps
// through the hooks the test set. A hook may block the server's one thread while the viewer's
// page makes its answer, so keep it short. Every request is kept.
class LiveRtc {
 public:
  struct Post {
    std::string step;
    std::string query;
    std::string body;
    int64_t steady_ms = 0;  // By the server's clock.
  };
  // Each gives the field's value, or nothing for an answer without it.
  using OfferHook = std::function<std::optional<std::string>(const json::Value& offer)>;
  using ChannelHook = std::function<std::optional<std::string>()>;
  using ChannelAnswerHook = std::function<std::optional<uint16_t>(const std::string& sdp)>;

  LiveRtc(const core::Clock& clock, Devices& devices);

  void script(const std::string& view, const std::string& step, std::vector<RelayStep> steps);
  // From now on the ice step is ready with this key and these "iceServers".
  void viewer(const std::string& view, std::string key,
              json::Value ice_servers = json::Value::array());
  void on_offer(const std::string& view, OfferHook hook);
  void on_channel(const std::string& view, ChannelHook hook);
  void on_channel_answer(const std::string& view, ChannelAnswerHook hook);
  [[nodiscard]] std::vector<Post> posts(const std::string& view) const;

 private:
  struct View {
    std::map<std::string, std::deque<RelayStep>> scripts;
    std::optional<std::string> key;
    json::Value ice_servers = json::Value::array();
    OfferHook offer;
    ChannelHook channel;
    ChannelAnswerHook channel_answer;
    std::vector<Post> posts;
  };
  Response answer(const Request& request);

  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, View> views_;
};

// The value of `key` in a query, as it arrived.
[[nodiscard]] std::optional<std::string> query_value(const std::string& query,
                                                     const std::string& key);

}  // namespace vemlar::testserver
