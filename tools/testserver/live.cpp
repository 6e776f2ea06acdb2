#include "testserver/live.h"

#include <algorithm>
#include <set>

namespace vemlar::testserver {
namespace {

Response respond(const RelayStep& step) {
  return {.status = step.status, .body = step.body, .fault = step.fault};
}

std::string versioned(std::string_view live, const json::Value& extra) {
  json::Value body = {{"apiVersion", "v1"}, {"live", live}};
  for (const auto& [key, value] : extra.items()) body[key] = value;
  return json::write(body);
}

// Whether `text` is one object whose keys come in ascending byte order and are exactly the
// statistics keys.
bool well_formed_stats(const std::string& text) {
  const auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  if (!std::ranges::is_sorted(keys) || std::ranges::adjacent_find(keys) != keys.end()) return false;
  std::set<std::string> allowed(Live::kStatsKeys.begin(), Live::kStatsKeys.end());
  allowed.insert(Live::kStatsOptional.begin(), Live::kStatsOptional.end());
  for (const std::string& key : keys) {
    if (!allowed.contains(key)) return false;
  }
  return std::ranges::all_of(Live::kStatsKeys, [&](const std::string& key) {
    return std::ranges::find(keys, key) != keys.end();
  });
}

}  // namespace

const std::vector<std::string> Live::kStatsKeys = {
    "bitrate_last", "bitrate_max", "bitrate_min", "displays", "dropped", "end", "fallback",
    "jpeg_frames",  "kind",        "path",        "secs",     "sent",    "step"};
const std::vector<std::string> Live::kStatsOptional = {"answer_ms", "key_ms", "untyped_chars",
                                                       "video_ms"};

RelayStep RelayStep::go(const json::Value& extra) { return {.body = versioned("go", extra)}; }

RelayStep RelayStep::stop(const json::Value& extra) { return {.body = versioned("stop", extra)}; }

RelayStep RelayStep::silent() { return {.fault = Fault::Drop}; }

RelayStep RelayStep::recorded(bool stored, uint16_t status) {
  return {.status = status,
          .body = json::write(json::Value{{"apiVersion", "v1"}, {"recorded", stored}})};
}

RelayStep RelayStep::hang() { return {.fault = Fault::Hang}; }

std::optional<std::string> query_value(const std::string& query, const std::string& key) {
  const std::string prefix = key + "=";
  for (size_t start = 0; start <= query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = std::string_view(query).substr(start, end - start);
    if (pair.starts_with(prefix)) return std::string(pair.substr(prefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

Live::Live(const core::Clock& clock, Devices& devices) : clock_(clock) {
  devices.route("POST", "/v1/live",
                [this](const Request& request, const Device&) { return answer(request); });
}

Response Live::answer(const Request& request) {
  const std::optional<std::string> view = query_value(request.query, "view");
  if (!view) return refusal(400, "no view");
  Post post{.key = request.header("x-vemlar-live-key"),
            .content_type = request.header("content-type"),
            .body = request.body,
            .steady_ms = clock_.steady_ms()};
  Response response = {.body = R"({"apiVersion":"v1"})"};
  if (query_value(request.query, "stats")) {
    post.kind = "stats";
    post.well_formed = well_formed_stats(request.body);
    if (!post.well_formed) response = refusal(400, "statistics");
  } else if (const auto end = query_value(request.query, "end")) {
    post.kind = "end";
    post.end = *end;
  } else if (query_value(request.query, "transfer")) {
    post.kind = "transfer";
    std::lock_guard lock(mutex_);
    std::deque<RelayStep>& steps = transfer_scripts_[*view];
    response = respond(steps.empty() ? RelayStep::recorded(true) : steps.front());
    if (!steps.empty()) steps.pop_front();
  } else {
    const auto display = query_value(request.query, "display");
    post.kind = display ? "picture" : "heartbeat";
    if (display) post.display = std::stoll(*display);
    std::lock_guard lock(mutex_);
    std::deque<RelayStep>& steps = scripts_[*view];
    response = steps.empty() ? respond(RelayStep::go()) : respond(steps.front());
    if (steps.size() > 1) steps.pop_front();
  }
  post.answer = response.body;
  std::lock_guard lock(mutex_);
  posts_[*view].push_back(std::move(post));
  return response;
}

void Live::script(const std::string& view, std::vector<RelayStep> steps) {
  std::lock_guard lock(mutex_);
  std::deque<RelayStep>& queued = scripts_[view];
  queued.insert(queued.end(), steps.begin(), steps.end());
}

void Live::script_transfers(const std::string& view, std::vector<RelayStep> steps) {
  std::lock_guard lock(mutex_);
  std::deque<RelayStep>& queued = transfer_scripts_[view];
  queued.insert(queued.end(), steps.begin(), steps.end());
}

std::vector<Live::Transfer> Live::transfers(const std::string& view) const {
  std::vector<Transfer> out;
  for (const Post& post : posts(view, "transfer")) {
    Transfer transfer{.answer = post.answer};
    const json::Value record = json::Value::parse(post.body, nullptr, false);
    if (record.is_object() && record.contains("direction") && record["direction"].is_string() &&
        record.contains("name") && record["name"].is_string() && record.contains("size") &&
        record["size"].is_number_integer()) {
      transfer.direction = record["direction"].get<std::string>();
      transfer.name = record["name"].get<std::string>();
      transfer.size = record["size"].get<int64_t>();
    }
    out.push_back(std::move(transfer));
  }
  return out;
}

std::vector<Live::Post> Live::posts(const std::string& view) const {
  std::lock_guard lock(mutex_);
  const auto found = posts_.find(view);
  return found == posts_.end() ? std::vector<Post>{} : found->second;
}

std::vector<Live::Post> Live::posts(const std::string& view, const std::string& kind) const {
  std::vector<Post> of_kind;
  for (Post& post : posts(view)) {
    if (post.kind == kind) of_kind.push_back(std::move(post));
  }
  return of_kind;
}

Recording::Recording(Devices& devices) {
  devices.route("POST", "/v1/recording", [this](const Request& request, const Device&) {
    std::lock_guard lock(mutex_);
    chunks_.push_back({query_value(request.query, "view").value_or(""),
                       query_value(request.query, "track").value_or(""),
                       query_value(request.query, "seq").value_or(""), request.body});
    if (steps_.empty()) return Response{.body = R"({"apiVersion":"v1","recorded":true})"};
    RelayStep step = std::move(steps_.front());
    steps_.pop_front();
    return respond(step);
  });
}

void Recording::script(std::vector<RelayStep> steps) {
  std::lock_guard lock(mutex_);
  steps_.insert(steps_.end(), steps.begin(), steps.end());
}

std::vector<Recording::Chunk> Recording::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

LiveRtc::LiveRtc(const core::Clock& clock, Devices& devices) : clock_(clock) {
  devices.route("POST", "/v1/live-rtc",
                [this](const Request& request, const Device&) { return answer(request); });
}

Response LiveRtc::answer(const Request& request) {
  const std::optional<std::string> view = query_value(request.query, "view");
  const std::optional<std::string> step = query_value(request.query, "step");
  if (!view || !step) return refusal(400, "no view or step");
  std::unique_lock lock(mutex_);
  View& state = views_[*view];
  state.posts.push_back({.step = *step,
                         .query = request.query,
                         .body = request.body,
                         .steady_ms = clock_.steady_ms()});
  if (std::deque<RelayStep>& steps = state.scripts[*step]; !steps.empty()) {
    RelayStep next = std::move(steps.front());
    steps.pop_front();
    return respond(next);
  }
  json::Value body = {{"apiVersion", "v1"}};
  if (*step == "ice") {
    if (state.key) {
      body["viewerKey"] = *state.key;
      body["iceServers"] = state.ice_servers;
    } else {
      body["reason"] = "no_viewer_key";
    }
    return {.body = json::write(body)};
  }
  // The hooks run unlocked: the test may look at the posts meanwhile.
  if (*step == "offer" && state.offer) {
    const OfferHook hook = state.offer;
    lock.unlock();
    const json::Value offer = json::Value::parse(request.body, nullptr, false);
    if (const auto sdp = hook(offer)) body["answer"] = {{"sdp", *sdp}};
  } else if (*step == "channel" && state.channel) {
    const ChannelHook hook = state.channel;
    lock.unlock();
    if (const auto sdp = hook()) body["offer"] = {{"sdp", *sdp}};
  } else if (*step == "channel-answer" && state.channel_answer) {
    const ChannelAnswerHook hook = state.channel_answer;
    lock.unlock();
    const json::Value answer = json::Value::parse(request.body, nullptr, false);
    const std::string sdp =
        answer.is_object() && answer.contains("sdp") && answer["sdp"].is_string()
            ? answer["sdp"].get<std::string>()
            : std::string();
    if (const auto id = hook(sdp)) body["channelId"] = *id;
  } else {
    body["reason"] = "no_viewer";
  }
  return {.body = json::write(body)};
}

void LiveRtc::script(const std::string& view, const std::string& step,
                     std::vector<RelayStep> steps) {
  std::lock_guard lock(mutex_);
  std::deque<RelayStep>& queued = views_[view].scripts[step];
  queued.insert(queued.end(), steps.begin(), steps.end());
}

void LiveRtc::viewer(const std::string& view, std::string key, json::Value ice_servers) {
  std::lock_guard lock(mutex_);
  views_[view].key = std::move(key);
  views_[view].ice_servers = std::move(ice_servers);
}

void LiveRtc::on_offer(const std::string& view, OfferHook hook) {
  std::lock_guard lock(mutex_);
  views_[view].offer = std::move(hook);
}

void LiveRtc::on_channel(const std::string& view, ChannelHook hook) {
  std::lock_guard lock(mutex_);
  views_[view].channel = std::move(hook);
}

void LiveRtc::on_channel_answer(const std::string& view, ChannelAnswerHook hook) {
  std::lock_guard lock(mutex_);
  views_[view].channel_answer = std::move(hook);
}

std::vector<LiveRtc::Post> LiveRtc::posts(const std::string& view) const {
  std::lock_guard lock(mutex_);
  const auto found = views_.find(view);
  return found == views_.end() ? std::vector<Post>{} : found->second.posts;
}

}  // namespace vemlar::testserver
