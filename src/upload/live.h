#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "upload/error.h"
#include "upload/http.h"

// What the live relay ("v1/live", "v1/recording", "v1/live-rtc") answers, and how it is read.
namespace vemlar::upload {

// A view id travels unencoded in every relay query, so it must be plain digits: 1 to 20 of them.
[[nodiscard]] Result<std::string> live_view_id(std::string_view text);

struct LiveResponse {
  std::string api_version;
  std::string live;
  std::optional<std::string> reason;
  std::optional<std::string> viewer_key;
  bool pictures = false;
  std::optional<uint8_t> watching;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &LiveResponse::api_version),
                        json::field("live", &LiveResponse::live),
                        json::field("reason", &LiveResponse::reason),
                        json::field("viewerKey", &LiveResponse::viewer_key),
                        json::defaulted("pictures", &LiveResponse::pictures),
                        json::field("watching", &LiveResponse::watching));
  }
};

// The relay's decision: go on (perhaps with pictures instead of video, perhaps with the viewer's
// key), or stop with a reason.
struct LiveAnswer {
  bool go = false;
  bool pictures = false;                  // Go only.
  std::optional<std::string> viewer_key;  // Go only.
  std::string reason;                     // Stop only; empty when none was given.

  [[nodiscard]] static LiveAnswer of(const LiveResponse& response);
  bool operator==(const LiveAnswer&) const = default;
};

struct IceServer {
  std::vector<std::string> urls;
  std::optional<std::string> username;
  std::optional<std::string> credential;

  static constexpr auto json_record() {
    return json::record(json::field("urls", &IceServer::urls),
                        json::field("username", &IceServer::username),
                        json::field("credential", &IceServer::credential));
  }
  bool operator==(const IceServer&) const = default;
};

struct IceResponse {
  std::string api_version;
  std::vector<IceServer> ice_servers;
  std::optional<std::string> viewer_key;
  std::optional<std::string> reason;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &IceResponse::api_version),
                        json::defaulted("iceServers", &IceResponse::ice_servers),
                        json::field("viewerKey", &IceResponse::viewer_key),
                        json::field("reason", &IceResponse::reason));
  }
};

struct OfferAnswer {
  std::string sdp;

  static constexpr auto json_record() {
    return json::record(json::field("sdp", &OfferAnswer::sdp));
  }
  bool operator==(const OfferAnswer&) const = default;
};

struct OfferResponse {
  std::string api_version;
  std::optional<OfferAnswer> answer;
  std::optional<std::string> reason;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &OfferResponse::api_version),
                        json::field("answer", &OfferResponse::answer),
                        json::field("reason", &OfferResponse::reason));
  }
};

struct ChannelResponse {
  std::string api_version;
  std::optional<OfferAnswer> offer;
  std::optional<uint16_t> channel_id;
  std::optional<std::string> reason;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &ChannelResponse::api_version),
                        json::field("offer", &ChannelResponse::offer),
                        json::field("channelId", &ChannelResponse::channel_id),
                        json::field("reason", &ChannelResponse::reason));
  }
  bool operator==(const ChannelResponse&) const = default;
};

struct TransferResponse {
  std::string api_version;
  bool recorded = false;

  static constexpr auto json_record() {
    return json::record(json::field("apiVersion", &TransferResponse::api_version),
                        json::defaulted("recorded", &TransferResponse::recorded));
  }
};

// A signalling step's outcome: ready with its value, or refused with the relay's reason (empty
// when it gave none).
template <typename T>
struct LiveRtc {
  std::optional<T> ready;
  std::string refused;

  bool operator==(const LiveRtc&) const = default;
};

// The readers of the relay's answers, given the final answer of a request: a status that the
// operation does not read fails as "device credential rejected" (401) or "unexpected HTTP status".
[[nodiscard]] Result<LiveResponse> read_live(const http::Response& answer);
// `stored`: a 2xx with "recorded" true. Read for every status below 500 but 401.
[[nodiscard]] Result<bool> read_recording(const http::Response& answer);
// Read for 2xx and 409.
[[nodiscard]] Result<bool> read_transfer(const http::Response& answer);
[[nodiscard]] Result<LiveRtc<std::pair<std::vector<IceServer>, std::string>>> read_ice(
    const http::Response& answer);
[[nodiscard]] Result<LiveRtc<std::string>> read_offer(const http::Response& answer);
[[nodiscard]] Result<std::pair<ChannelResponse, bool>> read_channel(const http::Response& answer);

}  // namespace vemlar::upload
