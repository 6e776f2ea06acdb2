#pragma once

// The remote-control viewer of the whole-agent tests: webrtc_viewer.mjs in chromium, driven
// through files, and the server's side of opening a control session with it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "integration/agent.h"
#include "integration/screen.h"
#include "live/pictures.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testserver/fixture.h"
#include "upload/credential.h"
#include "viewer/harness.h"

namespace vemlar::test {

// The viewer's page in chromium for one control session.
class ControlViewer {
 public:
  ControlViewer()
      : process_({"node", VEMLAR_VIEWER_SCRIPT, dir_.path().string(), "2", "control-script"}) {}

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  Process& process() { return process_; }

  // Runs one list of steps on the page and waits until it is done. (A braced list of one step
  // makes that step, not a list.)
  bool steps(const json::Value& given) {
    const json::Value list = given.is_array() ? given : json::Value::array({given});
    ++scripts_;
    put_whole(dir() / fmt::format("script-{}.json", scripts_), json::write(list));
    const bool done =
        wait_file(dir() / fmt::format("done-{}.json", scripts_), std::chrono::seconds(120))
            .has_value();
    if (!done)
      ADD_FAILURE() << "the viewer did not run " << json::write(list) << ": " << process_.output();
    return done;
  }

  // Every message the page has opened so far.
  json::Value received() {
    const auto text = read_whole(dir() / "received.json");
    if (!text) return json::Value::array();
    return json::parse(*text).value_or(json::Value::array());
  }
  std::vector<json::Value> received(const std::string& t) {
    std::vector<json::Value> out;
    for (const json::Value& message : received()) {
      if (message.at("t") == t) out.push_back(message);
    }
    return out;
  }

  void end() { put_whole(dir() / "end", ""); }

 private:
  TempDir dir_;
  Process process_;
  int scripts_ = 0;
};

// Steps of the viewer's script.
inline json::Value send(json::Value message) { return {{"send", std::move(message)}}; }
inline json::Value key(const std::string& code, bool down) {
  return send({{"t", "key"}, {"code", code}, {"down", down}});
}
inline json::Value until(const std::string& t, int count = 1) {
  return {{"until", t}, {"count", count}};
}

// Asks the agent for control session `id` with `viewer` on the other end, allows it in the agent's
// window and waits until the channel is open. Call inside ASSERT_NO_FATAL_FAILURE.
inline void open_control(testserver::Organisation& org, const upload::DeviceCredential& credential,
                         Screen& screen, DrivenAgent& agent, const std::string& id,
                         ControlViewer& viewer) {
  using std::chrono::seconds;
  const std::filesystem::path dir = viewer.dir();
  const auto viewer_key = wait_file(dir / "viewer-key.hex", seconds(60));
  ASSERT_TRUE(viewer_key) << viewer.process().output();
  org.live_rtc.viewer(id, live::base64url_encode(unhex(*viewer_key)));
  org.live_rtc.on_offer(id, [dir](const json::Value& offer) -> std::optional<std::string> {
    put_whole(dir / "computer-key.hex",
              hex(live::base64url_decode(offer["agentKey"].get<std::string>()).value_or("")));
    put_whole(dir / "offer.sdp", offer["sdp"].get<std::string>());
    return wait_file(dir / "answer.sdp", seconds(5));
  });
  org.live_rtc.on_channel(id, [dir] { return wait_file(dir / "dc-offer.sdp", seconds(5)); });
  org.live_rtc.on_channel_answer(id, [dir](const std::string& sdp) -> std::optional<uint16_t> {
    put_whole(dir / "dc-answer.sdp", sdp);
    return 1;
  });
  org.reminders.queue(
      credential.device_id,
      {{"commands", {{{"id", id}, {"kind", "control_start"}, {"ageSecs", 5}, {"by", "Ann Lee"}}}}});
  org.link.push("poll");
  ASSERT_TRUE(eventually([&] { return screen.shows("control-ask-0"); }))
      << agent.process().output();
  agent.start("await invoke('control_answer', { allow: true })", "control-ask-0");
  const auto channel = wait_file(dir / "channel.json", seconds(60));
  std::string steps;
  for (const auto& post : org.live_rtc.posts(id)) steps += post.step + " ";
  for (const std::string& done : org.reminders.done(credential.device_id)) steps += done + " ";
  for (const auto& post : org.live.posts(id)) steps += post.kind + ":" + post.end + " ";
  ASSERT_TRUE(channel) << steps << viewer.process().output() << agent.process().output();
  ASSERT_EQ(json::parse(*channel).value().at("state"), "open")
      << *channel << steps << viewer.process().output() << agent.process().output();
}

// The statistics that end session `id`, once they have come; null when they do not.
inline json::Value session_stats(testserver::Organisation& org, const std::string& id,
                                 DrivenAgent& agent) {
  json::Value found;
  EXPECT_TRUE(eventually([&] {
    const auto posts = org.live.posts(id, "stats");
    if (posts.empty()) return false;
    found = json::parse(posts[0].body).value();
    return true;
  })) << agent.process().output();
  return found;
}

// How session `id` ended, as its statistics say; empty when they do not come.
inline std::string session_end(testserver::Organisation& org, const std::string& id,
                               DrivenAgent& agent) {
  const json::Value stats = session_stats(org, id, agent);
  return stats.is_object() ? stats.at("end").get<std::string>() : std::string();
}

}  // namespace vemlar::test
