// Reads arbitrary text as the viewer's answer or offer, and answers what can be answered.

#include "core/panic.h"
#include "stream/rtc/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::stream::rtc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)sdp::answer_candidates(text);
  auto parsed = sdp::parse(text);
  if (!parsed) return 0;
  for (const auto& m : parsed->media) (void)m.h264_payload_types();
  sdp::Local local;
  local.ice_ufrag = "ufrag";
  local.ice_pwd = "0123456789012345678901";
  local.fingerprint = std::string(95, 'A');
  local.candidate.address = *Address::parse("127.0.0.1:9");
  local.track_ids = {"d0", "d1"};
  local.ssrcs = {1, 2};
  // An answer we write must read back.
  if (auto answer = sdp::write_answer(local, *parsed, sdp::Setup::Passive))
    VEMLAR_CHECK(sdp::parse(*answer).has_value());
  return 0;
}
