#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live/channel.h"
#include "live/state.h"
#include "pipeline/capture.h"
#include "stream/e2ee.h"
#include "upload/error.h"
#include "upload/live.h"

// Sealed still pictures of the screens for a view without video: only the screens that changed,
// the watched one first, posted by a task of their own so that a slow relay never holds up a tick.
namespace vemlar::live {

// Strict base64url without padding: "=", "+", "/" and stray bits are refused.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);
[[nodiscard]] std::string base64url_encode(std::span<const uint8_t> bytes);

// The pictures' sealer, agreed with the viewer's key.
class JpegSeal {
 public:
  // Nothing for a key that cannot be read or used.
  [[nodiscard]] static std::optional<JpegSeal> make(std::string_view viewer_key);

  // Our own public point, which goes with every picture.
  [[nodiscard]] const std::string& key_text() const { return key_text_; }
  [[nodiscard]] stream::e2ee::Result<stream::e2ee::Bytes> seal(uint8_t display,
                                                               std::string_view jpeg);

 private:
  JpegSeal(std::string key_text, stream::e2ee::Sealer sealer)
      : key_text_(std::move(key_text)), sealer_(std::move(sealer)) {}

  std::string key_text_;
  stream::e2ee::Sealer sealer_;
};

// SipHash-1-3 with zero keys over the length (8 bytes, little-endian) and the bytes. Compared
// only within the process.
[[nodiscard]] uint64_t digest(std::string_view bytes);

inline constexpr size_t kMaxDisplays = 256;

// One candidate picture; it refers to the moment's bytes.
struct Candidate {
  uint8_t display = 0;
  std::string_view jpeg;
  bool operator==(const Candidate&) const = default;
};

// The digest of the picture last queued for each display.
class Changes {
 public:
  // The pictures that differ from the last queued one of their display, in display order.
  [[nodiscard]] std::vector<Candidate> to_send(
      const std::vector<capture::CapturedFrame>& frames) const;
  void record(uint8_t display, std::string_view jpeg) { digests_[display] = digest(jpeg); }
  // Its picture goes again at the next chance, changed or not.
  void forget(uint8_t display) { digests_.erase(display); }
  void clear() { digests_.clear(); }

 private:
  std::map<uint8_t, uint64_t> digests_;
};

// The watched display's pictures first; the others keep their order, and stay only when allowed.
[[nodiscard]] std::vector<Candidate> for_the_viewer(std::vector<Candidate> candidates,
                                                    std::optional<uint8_t> watched,
                                                    bool others_allowed);

// A sealed picture on its way to the sender.
struct Outgoing {
  std::string key_text;
  uint8_t display = 0;
  stream::e2ee::Bytes sealed;
};

// The sender's word on one post.
struct Sent {
  upload::Result<upload::LiveAnswer> result;
  uint8_t display = 0;
  std::optional<uint8_t> watching;  // The sender's client's, after the post.
};

struct SenderEnds {
  Channel<Outgoing>::Sender outgoing;
  Channel<Sent>::Receiver reports;
};

// Room for 2 pictures towards the sender and 8 reports back. Nothing when the sender's client
// cannot be made. The task ends once the loop has dropped its ends and the queue is empty.
[[nodiscard]] std::optional<SenderEnds> spawn_sender(runtime::Application& app, const Ctx& ctx,
                                                     std::string view_id);

}  // namespace vemlar::live
