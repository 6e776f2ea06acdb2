#include "stream/rtc/sdp.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vemlar::stream::rtc::sdp {
namespace {

// Lines end at LF; a CR before it belongs to the ending.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at > start) fields.push_back(text.substr(start, at - start));
  }
  return fields;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<Setup> setup_of(std::string_view value) {
  if (value == "actpass") return Setup::ActPass;
  if (value == "active") return Setup::Active;
  if (value == "passive") return Setup::Passive;
  return std::nullopt;
}

std::string_view setup_text(Setup setup) {
  switch (setup) {
    case Setup::Active:
      return "active";
    case Setup::Passive:
      return "passive";
    case Setup::ActPass:
      break;
  }
  return "actpass";
}

Codec* codec_for(Media& media, uint8_t pt) {
  for (Codec& codec : media.codecs)
    if (codec.payload_type == pt) return &codec;
  return nullptr;
}

// "a=name:value" split at the first colon; a flag attribute has an empty value.
std::pair<std::string_view, std::string_view> attribute(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {line, {}};
  return {line.substr(0, colon), line.substr(colon + 1)};
}

std::optional<std::string_view> fmtp_param(std::string_view fmtp, std::string_view name) {
  while (!fmtp.empty()) {
    size_t end = fmtp.find(';');
    std::string_view part = fmtp.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (end == std::string_view::npos) break;
    fmtp.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string candidate_text(const Candidate& c) {
  std::string text =
      fmt::format("candidate:{} {} {} {} {} {} typ {}", c.foundation, c.component, c.transport,
                  c.priority, c.address.ip_string(), c.address.port, c.type);
  if (c.related) text += fmt::format(" raddr {} rport {}", c.related->ip_string(), c.related->port);
  return text;
}

std::optional<Candidate> parse_candidate(std::string_view value) {
  if (value.starts_with("candidate:")) value.remove_prefix(10);
  auto fields = fields_of(value);
  if (fields.size() < 8 || fields[6] != "typ") return std::nullopt;
  Candidate c;
  c.foundation = std::string(fields[0]);
  auto component = number<uint32_t>(fields[1]);
  auto priority = number<uint32_t>(fields[3]);
  auto port = number<uint16_t>(fields[5]);
  auto ip = Address::parse_ip(fields[4]);
  if (!component || !priority || !port || !ip) return std::nullopt;
  c.component = *component;
  c.transport = lower(fields[2]);
  c.priority = *priority;
  c.address = *ip;
  c.address.port = *port;
  c.type = std::string(fields[7]);
  for (size_t i = 8; i + 1 < fields.size(); i += 2) {
    if (fields[i] == "raddr") {
      if (auto r = Address::parse_ip(fields[i + 1])) c.related = *r;
    } else if (fields[i] == "rport" && c.related) {
      if (auto p = number<uint16_t>(fields[i + 1])) c.related->port = *p;
    }
  }
  return c;
}

std::vector<uint8_t> Media::h264_payload_types() const {
  std::vector<uint8_t> types;
  for (const Codec& codec : codecs) {
    if (lower(codec.name) != "h264" || codec.clock_rate != 90'000) continue;
    if (fmtp_param(codec.fmtp, "packetization-mode") != "1") continue;
    // Our encoder makes Constrained Baseline: profile_idc 0x42 with constraint_set1, or any
    // profile the receiver says may differ in level only by level-asymmetry.
    auto profile = fmtp_param(codec.fmtp, "profile-level-id");
    if (!profile || profile->size() != 6) continue;
    std::string p = lower(*profile);
    bool baseline = p.starts_with("42e0") || p.starts_with("4200") || p.starts_with("42c0");
    if (!baseline) continue;
    types.push_back(codec.payload_type);
  }
  return types;
}

core::Result<Description, std::string> parse(std::string_view text) {
  auto lines = lines_of(text);
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first == lines.size() || lines[first] != "v=0") return core::fail(std::string("not SDP"));

  Description d;
  Media session;  // the session-level transport attributes
  Media* current = &session;
  for (size_t i = first + 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=' || !std::islower(static_cast<unsigned char>(line[0])))
      return core::fail(fmt::format("SDP line {} is malformed", i + 1));
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      auto fields = fields_of(value);
      if (fields.size() < 3) return core::fail(fmt::format("SDP line {} is malformed", i + 1));
      Media media;
      media.kind = std::string(fields[0]);
      std::string_view port = fields[1].substr(0, fields[1].find('/'));
      auto p = number<uint16_t>(port);
      if (!p) return core::fail(fmt::format("SDP line {} is malformed", i + 1));
      media.port = *p;
      media.protocol = std::string(fields[2]);
      for (size_t f = 3; f < fields.size(); ++f) {
        media.formats.emplace_back(fields[f]);
        if (auto pt = number<uint8_t>(fields[f]); pt && *pt < 128)
          media.codecs.push_back(Codec{*pt, {}, 0, {}});
      }
      d.media.push_back(std::move(media));
      current = &d.media.back();
      continue;
    }
    if (line[0] != 'a') continue;
    auto [name, val] = attribute(value);
    if (name == "group" && val.starts_with("BUNDLE")) {
      auto fields = fields_of(val);
      d.bundle.assign(fields.begin() + 1, fields.end());
    } else if (name == "mid") {
      current->mid = std::string(val);
    } else if (name == "sendrecv" || name == "sendonly" || name == "recvonly" ||
               name == "inactive") {
      current->direction = name == "sendonly"   ? Direction::SendOnly
                           : name == "recvonly" ? Direction::RecvOnly
                           : name == "inactive" ? Direction::Inactive
                                                : Direction::SendRecv;
    } else if (name == "rtpmap") {
      auto fields = fields_of(val);
      if (fields.size() < 2) continue;
      auto pt = number<uint8_t>(fields[0]);
      if (!pt) continue;
      Codec* codec = codec_for(*current, *pt);
      if (!codec) continue;
      std::string_view enc = fields[1];
      size_t slash = enc.find('/');
      codec->name = std::string(enc.substr(0, slash));
      if (slash != std::string_view::npos) {
        std::string_view rate = enc.substr(slash + 1);
        rate = rate.substr(0, rate.find('/'));
        codec->clock_rate = number<uint32_t>(rate).value_or(0);
      }
    } else if (name == "fmtp") {
      size_t space = val.find(' ');
      if (space == std::string_view::npos) continue;
      auto pt = number<uint8_t>(val.substr(0, space));
      if (!pt) continue;
      if (Codec* codec = codec_for(*current, *pt)) codec->fmtp = std::string(val.substr(space + 1));
    } else if (name == "extmap") {
      auto fields = fields_of(val);
      if (fields.size() < 2 || (fields[1] != kTwccUri && fields[1] != kPlayoutDelayUri)) continue;
      auto id = number<uint8_t>(fields[0].substr(0, fields[0].find('/')));
      if (!id || *id < 1 || *id > 14) continue;
      (fields[1] == kTwccUri ? current->twcc_id : current->playout_delay_id) = *id;
    } else if (name == "sctp-port") {
      current->sctp_port = number<uint16_t>(val);
    } else if (name == "max-message-size") {
      current->max_message_size = number<uint32_t>(val);
    } else if (name == "ice-ufrag") {
      current->ice_ufrag = std::string(val);
    } else if (name == "ice-pwd") {
      current->ice_pwd = std::string(val);
    } else if (name == "fingerprint") {
      current->fingerprint = std::string(val);
    } else if (name == "setup") {
      current->setup = std::string(val);
    } else if (name == "candidate") {
      if (auto c = parse_candidate(val); c && c->component == 1 && c->transport == "udp") {
        current->candidates.push_back(*c);
        d.candidates.push_back(*c);
      }
    }
  }

  auto pick = [&](auto member) -> const std::optional<std::string>& {
    for (const Media& m : d.media)
      if (!m.rejected() && (m.*member)) return m.*member;
    return session.*member;
  };
  const auto& ufrag = pick(&Media::ice_ufrag);
  const auto& pwd = pick(&Media::ice_pwd);
  const auto& fingerprint = pick(&Media::fingerprint);
  const auto& setup = pick(&Media::setup);
  if (!ufrag || !pwd || ufrag->empty() || pwd->empty())
    return core::fail(std::string("SDP has no ICE credentials"));
  d.ice_ufrag = *ufrag;
  d.ice_pwd = *pwd;
  if (!fingerprint) return core::fail(std::string("SDP has no fingerprint"));
  auto fields = fields_of(*fingerprint);
  if (fields.size() != 2 || lower(fields[0]) != "sha-256" || fields[1].size() != 95)
    return core::fail(std::string("SDP has no SHA-256 fingerprint"));
  d.fingerprint = std::string(fields[1]);
  for (char& c : d.fingerprint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (setup) d.setup = setup_of(*setup);
  if (d.media.empty()) return core::fail(std::string("SDP has no media"));
  return d;
}

namespace {

void transport_lines(std::string& out, const Local& local, Setup setup, bool with_candidate) {
  if (with_candidate) {
    out += "a=" + candidate_text(local.candidate) + "\r\n";
    out += "a=end-of-candidates\r\n";
  }
  out += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n", local.ice_ufrag, local.ice_pwd);
  out += fmt::format("a=fingerprint:sha-256 {}\r\na=setup:{}\r\n", local.fingerprint,
                     setup_text(setup));
}

void video_section(std::string& out, const Local& local, size_t track, uint8_t pt,
                   std::optional<uint8_t> twcc_id, std::optional<uint8_t> playout_delay_id,
                   Setup setup) {
  out += fmt::format("m=video 9 UDP/TLS/RTP/SAVPF {}\r\n", pt);
  out += "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n";
  transport_lines(out, local, setup, true);
  out += fmt::format("a=mid:{}\r\n", local.track_ids[track]);
  if (twcc_id) out += fmt::format("a=extmap:{} {}\r\n", *twcc_id, kTwccUri);
  if (playout_delay_id)
    out += fmt::format("a=extmap:{} {}\r\n", *playout_delay_id, kPlayoutDelayUri);
  out += "a=sendonly\r\n";
  out += fmt::format("a=msid:{} {}\r\n", kStreamId, local.track_ids[track]);
  out += "a=rtcp-mux\r\na=rtcp-rsize\r\n";
  out += fmt::format("a=rtpmap:{} H264/90000\r\n", pt);
  for (std::string_view fb : {"transport-cc", "ccm fir", "nack", "nack pli"})
    out += fmt::format("a=rtcp-fb:{} {}\r\n", pt, fb);
  out += fmt::format(
      "a=fmtp:{} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n", pt);
  uint32_t ssrc = local.ssrcs[track];
  out += fmt::format("a=ssrc:{} cname:{}\r\n", ssrc, kStreamId);
  out += fmt::format("a=ssrc:{} msid:{} {}\r\n", ssrc, kStreamId, local.track_ids[track]);
}

std::string session_head(const Local& local, const std::vector<std::string>& bundle) {
  std::string out = "v=0\r\n";
  out += fmt::format("o=- {} {} IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", local.session_id,
                     local.version);
  out += "a=group:BUNDLE";
  for (const auto& mid : bundle) out += " " + mid;
  out += "\r\n";
  out += fmt::format("a=msid-semantic: WMS {}\r\n", kStreamId);
  return out;
}

}  // namespace

std::string write_offer(const Local& local) {
  std::string out = session_head(local, local.track_ids);
  for (size_t i = 0; i < local.track_ids.size(); ++i)
    video_section(out, local, i, kOfferedH264, kOfferedTwccId, kOfferedPlayoutDelayId,
                  Setup::ActPass);
  return out;
}

core::Result<std::string, std::string> write_answer(const Local& local, const Description& offer,
                                                    Setup setup) {
  if (offer.ice_ufrag.empty()) return core::fail(std::string("SDP has no ICE credentials"));
  std::vector<std::string> bundle;
  std::string body;
  for (const Media& m : offer.media) {
    // Media ids go back into our answer as they came: only tokens (RFC 5888).
    if (m.mid.empty() ||
        std::any_of(m.mid.begin(), m.mid.end(), [](char c) { return c <= ' ' || c >= 0x7F; }))
      return core::fail(std::string("offer has a media section without a usable id"));
    if (m.kind == "video") {
      auto track = std::find(local.track_ids.begin(), local.track_ids.end(), m.mid);
      if (track == local.track_ids.end())
        return core::fail(fmt::format("offer has an unknown video section \"{}\"", m.mid));
      auto types = m.h264_payload_types();
      if (types.empty()) return core::fail(std::string("offer has no H.264"));
      video_section(body, local, static_cast<size_t>(track - local.track_ids.begin()), types[0],
                    m.twcc_id, m.playout_delay_id, setup);
      bundle.push_back(m.mid);
    } else if (m.kind == "application" && m.protocol.find("SCTP") != std::string::npos &&
               !m.rejected()) {
      body += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n";
      transport_lines(body, local, setup, true);
      body += fmt::format("a=mid:{}\r\n", m.mid);
      body +=
          fmt::format("a=sctp-port:{}\r\na=max-message-size:{}\r\n", kSctpPort, kMaxMessageSize);
      bundle.push_back(m.mid);
    } else {
      // Anything else is refused in its place, as the answer must keep the offer's order.
      body += fmt::format("m={} 0 {} {}\r\nc=IN IP4 0.0.0.0\r\na=mid:{}\r\na=inactive\r\n", m.kind,
                          m.protocol, m.formats.empty() ? "0" : m.formats[0], m.mid);
    }
  }
  if (bundle.empty()) return core::fail(std::string("offer has nothing we can answer"));
  return session_head(local, bundle) + body;
}

std::vector<Address> answer_candidates(std::string_view text) {
  std::vector<Address> found;
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with("a=candidate:")) continue;
    auto fields = fields_of(line.substr(12));
    if (fields.size() < 5) continue;
    if (auto ip = Address::parse_ip(fields[4])) found.push_back(*ip);
  }
  return found;
}

}  // namespace vemlar::stream::rtc::sdp
