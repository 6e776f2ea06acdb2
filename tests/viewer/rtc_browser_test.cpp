// The computer's peer over a real UDP socket on 127.0.0.1, with Debian's headless chromium as the
// viewer, over plain UDP and only through coturn: two sealed H.264 tracks opened and decoded at
// their sizes, the "control" channel both ways after the viewer's own offer, and the viewer's
// connection gone when the publisher is dropped.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "stream/e2ee.h"
#include "stream/e2ee_labels.h"
#include "stream/encode.h"
#include "stream/rtc/rtc.h"
#include "testing/hex.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "viewer/coturn.h"
#include "viewer/harness.h"

namespace vemlar::stream::rtc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Coturn;
using test::hex;
using test::unhex;

// A picture that changes every frame, so the encoder has something to say.
struct Screen {
  uint32_t width, height;
  std::vector<uint8_t> pixels;
  std::unique_ptr<encode::Encoder> encoder;

  Screen(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t{w} * h * 4) {
    auto made = encode::open_h264(w, h, 30, 1'000'000);
    EXPECT_TRUE(made);
    encoder = std::move(*made);
  }
  std::vector<uint8_t> next(int n, bool key) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = &pixels[(size_t{y} * width + x) * 4];
        p[0] = static_cast<uint8_t>(x + n * 4);
        p[1] = static_cast<uint8_t>(y * 2);
        p[2] = static_cast<uint8_t>((x / 32 + y / 32 + n) % 2 ? 220 : 30);
        p[3] = 255;
      }
    mask::FrameView view{pixels.data(), pixels.size(), width, height, size_t{width} * 4};
    auto frames = encoder->encode(view, key);
    std::vector<uint8_t> out;
    if (frames)
      for (const auto& f : *frames) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    return out;
  }
};

template <typename F>
std::optional<std::string> wait_file(const fs::path& file, test::Process& viewer, F&& fail) {
  for (int i = 0; i < 3000; ++i) {
    if (auto text = test::read_whole(file)) return text;
    if (!viewer.running()) break;
    std::this_thread::sleep_for(10ms);
  }
  fail();
  return std::nullopt;
}

// A live session with the browser as the viewer, over the given relay or (null) plain UDP.
void live_session(std::unique_ptr<Relay> relay) {
  test::TempDir dir;
  // The offer's candidate goes on the interface that routes here: loopback, in this namespace.
  test::ScopedEnv route("VEMLAR_ROUTE_ADDRESS", "127.0.0.1:80");
  test::Process viewer({"node", VEMLAR_VIEWER_SCRIPT, dir.path().string(), "2"});
  const bool relayed = relay != nullptr;

  // The viewer's key and ours: every frame goes sealed, and the page opens it.
  auto viewer_key =
      wait_file(dir / "viewer-key.hex", viewer, [&] { ADD_FAILURE() << viewer.output(); });
  ASSERT_TRUE(viewer_key);
  auto keys = e2ee::KeyPair::generate();
  ASSERT_TRUE(keys);
  auto derived =
      keys->derive(unhex(*viewer_key), e2ee::labels::kMediaKey, e2ee::labels::kMediaPrefix);
  ASSERT_TRUE(derived);
  e2ee::Sealer sealer(*derived);
  test::put_whole(dir / "computer-key.hex", hex(keys->public_point()));

  auto made = offer(std::move(relay), {"d0", "d1"});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->relayed(), relayed);
  EXPECT_NE(made->sdp().find(relayed ? " typ relay raddr 127.0.0.1 " : " 127.0.0.1 "),
            std::string::npos);
  test::put_whole(dir / "offer.sdp", made->sdp());

  std::optional<std::string> answer;
  for (int i = 0; i < 3000 && !(answer = test::read_whole(dir / "answer.sdp")); ++i) {
    ASSERT_TRUE(viewer.running()) << viewer.output();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answer) << viewer.output();
  auto accepted = Offer::accept(std::move(*made), *answer);
  ASSERT_TRUE(accepted) << accepted.error().text;
  std::unique_ptr<Publisher> publisher = std::move(*accepted);
  Control control = publisher->control();

  Screen screens[] = {Screen(320, 192), Screen(640, 352)};
  bool connected = false, channel_open = false, answered_channel = false;
  std::vector<bool> key(2, true);
  std::optional<std::string> result;
  std::vector<std::string> from_viewer;
  for (int n = 0; n < 900 && !result; ++n) {  // at most 30 s of video
    ASSERT_TRUE(viewer.running()) << viewer.output();
    for (auto& e : publisher->drain_events()) {
      if (std::holds_alternative<event::Connected>(e)) connected = true;
      if (auto* k = std::get_if<event::Keyframe>(&e)) key[k->screen] = true;
      if (auto* o = std::get_if<event::ChannelOpen>(&e)) channel_open = o->label == "control";
      ASSERT_FALSE(std::holds_alternative<event::Stopped>(e)) << viewer.output();
    }
    if (connected)
      for (size_t i = 0; i < 2; ++i) {
        // Until the first frames decode, every frame is a key frame: the viewer may join late.
        auto au = screens[i].next(n, key[i] || n < 60);
        key[i] = false;
        if (au.empty()) continue;
        auto sealed = sealer.seal_frame(au, 4);
        ASSERT_TRUE(sealed);
        (void)publisher->try_send(i, std::move(*sealed));
      }
    if (!answered_channel) {
      if (auto offer = test::read_whole(dir / "dc-offer.sdp")) {
        auto reply = control.renegotiate(*offer, 5s);
        ASSERT_TRUE(reply) << reply.error().text;
        test::put_whole(dir / "dc-answer.sdp", *reply);
        ASSERT_TRUE(control.open_channel(1, "control"));
        answered_channel = true;
      }
    }
    if (auto message = control.next_message(1ms)) {
      from_viewer.emplace_back(message->begin(), message->end());
      std::string pong = "pong from the computer";
      ASSERT_TRUE(control.send({pong.begin(), pong.end()}));
    }
    result = test::read_whole(dir / "result.json");
    std::this_thread::sleep_for(33ms);
  }
  ASSERT_TRUE(result) << viewer.output();
  EXPECT_TRUE(channel_open);
  EXPECT_EQ(from_viewer, std::vector<std::string>{"ping from the viewer"});

  auto json = nlohmann::json::parse(*result);
  for (auto [mid, w, h] : {std::tuple{"d0", 320, 192}, {"d1", 640, 352}}) {
    const auto& t = json["stats"]["tracks"][mid];
    EXPECT_GE(t["framesDecoded"].get<int>(), 10) << json.dump();
    EXPECT_EQ(t["width"].get<int>(), w) << json.dump();
    EXPECT_EQ(t["height"].get<int>(), h) << json.dump();
    const auto& u = json["stats"]["unsealed"][mid];
    EXPECT_GE(u["opened"].get<int>(), 10) << json.dump();
    EXPECT_EQ(u["failed"].get<int>(), 0) << json.dump();
  }
  EXPECT_EQ(json["stats"]["transport"]["dtlsState"], "connected") << json.dump();
  EXPECT_EQ(json["stats"]["transport"]["remoteType"], relayed ? "relay" : "host") << json.dump();
  EXPECT_EQ(json["channel"]["received"], nlohmann::json::array({"pong from the computer"}))
      << json.dump();

  // Ending the session closes the viewer's connection at once.
  publisher.reset();
  test::put_whole(dir / "end", "");
  std::optional<std::string> closed;
  for (int i = 0; i < 3000 && !(closed = test::read_whole(dir / "closed.json")); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(closed) << viewer.output();
  EXPECT_NE(nlohmann::json::parse(*closed)["state"], "connected") << *closed;
  EXPECT_EQ(viewer.wait(), 0) << viewer.output();
}

TEST(BrowserViewer, OverPlainUdp) { live_session(nullptr); }

TEST(BrowserViewer, OnlyThroughTheRelay) {
  Coturn coturn;
  test::ScopedEnv trust("SSL_CERT_FILE", coturn.ca());
  test::ScopedEnv server("VEMLAR_TURN_SERVER", "localhost:" + std::to_string(Coturn::kPort));
  auto relay = Relay::allocate("test", "secret", 5s);
  ASSERT_TRUE(relay) << relay.error().text << coturn.output();
  live_session(std::move(*relay));
}

}  // namespace
}  // namespace vemlar::stream::rtc
