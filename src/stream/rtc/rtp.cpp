#include "stream/rtc/rtp.h"

#include <algorithm>
#include <cstdint>

namespace vemlar::stream::rtc {
namespace {

void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put24(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
void put32(Bytes& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}
uint16_t get16(ByteView b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t get24(ByteView b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 16 | static_cast<uint32_t>(get16(b, at + 1));
}
uint32_t get32(ByteView b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}

// Sets the length field (in 32-bit words minus one) of the RTCP packet that begins at `start`.
void finish_rtcp(Bytes& out, size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
  uint16_t words = static_cast<uint16_t>((out.size() - start) / 4 - 1);
  out[start + 2] = static_cast<uint8_t>(words >> 8);
  out[start + 3] = static_cast<uint8_t>(words);
}

size_t begin_rtcp(Bytes& out, uint8_t count_or_format, uint8_t type) {
  size_t start = out.size();
  out.push_back(static_cast<uint8_t>(0x80 | (count_or_format & 0x1F)));
  out.push_back(type);
  put16(out, 0);
  return start;
}

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

}  // namespace

Kind classify(ByteView d) {
  if (d.empty()) return Kind::Other;
  uint8_t b = d[0];
  if (b <= 3) return d.size() >= 20 ? Kind::Stun : Kind::Other;
  if (b >= 20 && b <= 63) return d.size() >= 13 ? Kind::Dtls : Kind::Other;
  if (b >= 128 && b <= 191) {
    if (d.size() < 8) return Kind::Other;
    uint8_t pt = d[1];
    if (pt >= 192 && pt <= 223) return Kind::Rtcp;
    return d.size() >= 12 ? Kind::Rtp : Kind::Other;
  }
  return Kind::Other;
}

namespace rtp {

std::vector<ByteView> nal_units(ByteView au) {
  std::vector<ByteView> units;
  auto start_code_at = [&](size_t i) -> size_t {
    if (i + 3 <= au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) return 3;
    if (i + 4 <= au.size() && au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 0 && au[i + 3] == 1)
      return 4;
    return 0;
  };
  size_t i = 0;
  size_t begin = SIZE_MAX;
  while (i < au.size()) {
    if (size_t len = start_code_at(i)) {
      if (begin != SIZE_MAX && i > begin) units.push_back(au.subspan(begin, i - begin));
      i += len;
      begin = i;
    } else {
      ++i;
    }
  }
  if (begin != SIZE_MAX && begin < au.size()) units.push_back(au.subspan(begin));
  // Trailing zero bytes belong to the next start code, not to the unit.
  for (auto& unit : units)
    while (unit.size() > 1 && unit.back() == 0) unit = unit.first(unit.size() - 1);
  return units;
}

std::vector<Bytes> packetize_h264(ByteView au, size_t max_payload) {
  std::vector<Bytes> payloads;
  auto units = nal_units(au);
  for (size_t i = 0; i < units.size(); ++i) {
    ByteView unit = units[i];
    uint8_t type = unit[0] & 0x1F;
    // SPS followed by PPS: one aggregation packet, so a key frame's parameters travel together.
    if (type == 7 && i + 1 < units.size() && (units[i + 1][0] & 0x1F) == 8 &&
        1 + 2 + unit.size() + 2 + units[i + 1].size() <= max_payload) {
      ByteView pps = units[i + 1];
      Bytes stap;
      stap.push_back(static_cast<uint8_t>((unit[0] & 0x60) | kStapA));
      for (ByteView part : {unit, pps}) {
        put16(stap, static_cast<uint16_t>(part.size()));
        stap.insert(stap.end(), part.begin(), part.end());
      }
      payloads.push_back(std::move(stap));
      ++i;
      continue;
    }
    if (unit.size() <= max_payload) {
      payloads.emplace_back(unit.begin(), unit.end());
      continue;
    }
    uint8_t indicator = static_cast<uint8_t>((unit[0] & 0xE0) | kFuA);
    ByteView rest = unit.subspan(1);
    size_t chunk = max_payload - 2;
    for (size_t at = 0; at < rest.size(); at += chunk) {
      size_t n = std::min(chunk, rest.size() - at);
      Bytes fu{indicator, type};
      if (at == 0) fu[1] |= 0x80;
      if (at + n == rest.size()) fu[1] |= 0x40;
      fu.insert(fu.end(), rest.begin() + at, rest.begin() + at + n);
      payloads.push_back(std::move(fu));
    }
  }
  return payloads;
}

std::optional<std::vector<Bytes>> depacketize_h264(const std::vector<Bytes>& payloads) {
  std::vector<Bytes> units;
  std::optional<Bytes> fragment;
  for (const Bytes& p : payloads) {
    if (p.empty()) return std::nullopt;
    uint8_t type = p[0] & 0x1F;
    if (type == kStapA) {
      size_t at = 1;
      while (at < p.size()) {
        if (at + 2 > p.size()) return std::nullopt;
        size_t n = get16(p, at);
        at += 2;
        if (n == 0 || at + n > p.size()) return std::nullopt;
        units.emplace_back(p.begin() + at, p.begin() + at + n);
        at += n;
      }
    } else if (type == kFuA) {
      if (p.size() < 2) return std::nullopt;
      bool start = p[1] & 0x80, end = p[1] & 0x40;
      if (start) {
        if (fragment) return std::nullopt;
        fragment = Bytes{static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F))};
      } else if (!fragment) {
        return std::nullopt;
      }
      fragment->insert(fragment->end(), p.begin() + 2, p.end());
      if (end) {
        units.push_back(std::move(*fragment));
        fragment.reset();
      }
    } else if (type >= 1 && type <= 23) {
      if (fragment) return std::nullopt;
      units.push_back(p);
    } else {
      return std::nullopt;
    }
  }
  if (fragment) return std::nullopt;
  return units;
}

Bytes write_packet(const Header& h, ByteView payload) {
  Bytes out;
  out.reserve(12 + 8 + payload.size());
  const bool extended = h.twcc_id || h.playout_delay_id;
  out.push_back(extended ? 0x90 : 0x80);
  out.push_back(static_cast<uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
  put16(out, h.sequence);
  put32(out, h.timestamp);
  put32(out, h.ssrc);
  if (extended) {
    // One-byte elements (RFC 8285), padded with zeros to whole words.
    Bytes elements;
    if (h.twcc_id) {
      elements.push_back(static_cast<uint8_t>(*h.twcc_id << 4 | 1));
      put16(elements, h.twcc_sequence);
    }
    if (h.playout_delay_id)
      elements.insert(elements.end(),
                      {static_cast<uint8_t>(*h.playout_delay_id << 4 | 2), 0, 0, 0});
    while (elements.size() % 4 != 0) elements.push_back(0);
    put16(out, 0xBEDE);
    put16(out, static_cast<uint16_t>(elements.size() / 4));
    out.insert(out.end(), elements.begin(), elements.end());
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Header> read_header(ByteView p, uint8_t twcc_id, size_t* payload_offset) {
  if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
  Header h;
  h.marker = p[1] & 0x80;
  h.payload_type = p[1] & 0x7F;
  h.sequence = get16(p, 2);
  h.timestamp = get32(p, 4);
  h.ssrc = get32(p, 8);
  size_t at = 12 + 4 * static_cast<size_t>(p[0] & 0x0F);
  if (at > p.size()) return std::nullopt;
  if (p[0] & 0x10) {
    if (at + 4 > p.size()) return std::nullopt;
    uint16_t profile = get16(p, at);
    size_t words = get16(p, at + 2);
    size_t end = at + 4 + 4 * words;
    if (end > p.size()) return std::nullopt;
    if (profile == 0xBEDE) {
      for (size_t i = at + 4; i < end;) {
        if (p[i] == 0) {
          ++i;
          continue;
        }
        uint8_t id = p[i] >> 4;
        size_t len = (p[i] & 0x0F) + 1u;
        if (id == 15 || i + 1 + len > end) break;
        if (id == twcc_id && len == 2) {
          h.twcc_id = id;
          h.twcc_sequence = get16(p, i + 1);
        }
        i += 1 + len;
      }
    }
    at = end;
  }
  if (payload_offset) *payload_offset = at;
  return h;
}

}  // namespace rtp

namespace rtcp {
namespace {

bool parse_twcc(ByteView fci, Twcc& out) {
  if (fci.size() < 8) return false;
  uint16_t base = get16(fci, 0);
  uint16_t count = get16(fci, 2);
  uint32_t ref_raw = get24(fci, 4);
  int64_t reference = (ref_raw & 0x800000) ? static_cast<int64_t>(ref_raw) - 0x1000000 : ref_raw;
  out.feedback_count = fci[7];
  std::vector<uint8_t> symbols;
  size_t at = 8;
  while (symbols.size() < count) {
    if (at + 2 > fci.size()) return false;
    uint16_t chunk = get16(fci, at);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      uint8_t symbol = static_cast<uint8_t>((chunk >> 13) & 3);
      size_t run = chunk & 0x1FFF;
      if (symbol == 3 || run == 0) return false;
      for (size_t i = 0; i < run && symbols.size() < count; ++i) symbols.push_back(symbol);
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 13; i >= 0 && symbols.size() < count; --i)
        symbols.push_back(static_cast<uint8_t>((chunk >> i) & 1));
    } else {
      for (int i = 12; i >= 0 && symbols.size() < count; i -= 2) {
        uint8_t symbol = static_cast<uint8_t>((chunk >> i) & 3);
        if (symbol == 3) return false;
        symbols.push_back(symbol);
      }
    }
  }
  int64_t time = reference * 64'000;
  out.packets.reserve(symbols.size());
  for (size_t i = 0; i < symbols.size(); ++i) {
    TwccPacket packet{static_cast<uint16_t>(base + i), std::nullopt};
    if (symbols[i] == 1) {
      if (at + 1 > fci.size()) return false;
      time += 250 * static_cast<int64_t>(fci[at]);
      at += 1;
      packet.arrival_us = time;
    } else if (symbols[i] == 2) {
      if (at + 2 > fci.size()) return false;
      time += 250 * static_cast<int64_t>(static_cast<int16_t>(get16(fci, at)));
      at += 2;
      packet.arrival_us = time;
    }
    out.packets.push_back(packet);
  }
  return true;
}

}  // namespace

std::optional<Feedback> parse(ByteView b) {
  Feedback fb;
  if (b.empty()) return std::nullopt;
  size_t at = 0;
  while (at < b.size()) {
    if (at + 4 > b.size() || (b[at] >> 6) != 2) return std::nullopt;
    uint8_t count = b[at] & 0x1F;
    uint8_t type = b[at + 1];
    size_t length = (static_cast<size_t>(get16(b, at + 2)) + 1) * 4;
    if (at + length > b.size()) return std::nullopt;
    ByteView packet = b.subspan(at, length);
    if (b[at] & 0x20) {  // padding: its last byte counts the padding bytes
      size_t pad = packet.back();
      if (pad == 0 || pad > packet.size() - 4) return std::nullopt;
      packet = packet.first(packet.size() - pad);
    }
    at += length;
    auto need = [&](size_t n) { return packet.size() >= n; };
    switch (type) {
      case 200:    // SR
      case 201: {  // RR
        size_t blocks_at = type == 200 ? 28 : 8;
        if (!need(blocks_at + 24 * static_cast<size_t>(count))) return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
          size_t block = blocks_at + 24 * i;
          fb.fraction_lost.emplace_back(get32(packet, block), packet[block + 4]);
        }
        break;
      }
      case 205: {  // transport feedback
        if (!need(12)) return std::nullopt;
        uint32_t media = get32(packet, 8);
        ByteView fci = packet.subspan(12);
        if (count == 1) {
          Nack nack{media, {}};
          for (size_t i = 0; i + 4 <= fci.size(); i += 4) {
            uint16_t pid = get16(fci, i);
            uint16_t blp = get16(fci, i + 2);
            nack.sequences.push_back(pid);
            for (int bit = 0; bit < 16; ++bit)
              if (blp & (1 << bit)) nack.sequences.push_back(static_cast<uint16_t>(pid + bit + 1));
          }
          fb.nacks.push_back(std::move(nack));
        } else if (count == 15) {
          Twcc twcc;
          if (!parse_twcc(fci, twcc)) return std::nullopt;
          fb.twcc.push_back(std::move(twcc));
        }
        break;
      }
      case 206: {  // payload-specific feedback
        if (!need(12)) return std::nullopt;
        uint32_t media = get32(packet, 8);
        ByteView fci = packet.subspan(12);
        if (count == 1) {
          fb.key_frame_ssrcs.push_back(media);
        } else if (count == 4) {
          for (size_t i = 0; i + 8 <= fci.size(); i += 8)
            fb.key_frame_ssrcs.push_back(get32(fci, i));
        } else if (count == 15 && fci.size() >= 8 && fci[0] == 'R' && fci[1] == 'E' &&
                   fci[2] == 'M' && fci[3] == 'B') {
          uint8_t exp = fci[5] >> 2;
          uint64_t mantissa = (static_cast<uint64_t>(fci[5] & 3) << 16) | get16(fci, 6);
          fb.remb_bps = exp >= 46 ? UINT64_MAX : mantissa << exp;
        }
        break;
      }
      default:
        break;  // SDES, BYE, XR and the rest tell us nothing we use
    }
  }
  return fb;
}

Bytes sender_report(uint32_t ssrc, uint64_t ntp, uint32_t rtp_timestamp, uint32_t packets,
                    uint32_t octets) {
  Bytes out;
  size_t start = begin_rtcp(out, 0, 200);
  put32(out, ssrc);
  put32(out, static_cast<uint32_t>(ntp >> 32));
  put32(out, static_cast<uint32_t>(ntp));
  put32(out, rtp_timestamp);
  put32(out, packets);
  put32(out, octets);
  finish_rtcp(out, start);
  return out;
}

Bytes pli(uint32_t sender, uint32_t media) {
  Bytes out;
  size_t start = begin_rtcp(out, 1, 206);
  put32(out, sender);
  put32(out, media);
  finish_rtcp(out, start);
  return out;
}

Bytes fir(uint32_t sender, uint32_t media, uint8_t sequence) {
  Bytes out;
  size_t start = begin_rtcp(out, 4, 206);
  put32(out, sender);
  put32(out, 0);
  put32(out, media);
  out.push_back(sequence);
  put24(out, 0);
  finish_rtcp(out, start);
  return out;
}

Bytes nack(uint32_t sender, uint32_t media, const std::vector<uint16_t>& sequences) {
  Bytes out;
  size_t start = begin_rtcp(out, 1, 205);
  put32(out, sender);
  put32(out, media);
  for (uint16_t seq : sequences) {
    put16(out, seq);
    put16(out, 0);
  }
  finish_rtcp(out, start);
  return out;
}

Bytes remb(uint32_t sender, uint64_t bps, const std::vector<uint32_t>& ssrcs) {
  uint8_t exp = 0;
  while ((bps >> exp) > 0x3FFFF) ++exp;
  uint32_t mantissa = static_cast<uint32_t>(bps >> exp);
  Bytes out;
  size_t start = begin_rtcp(out, 15, 206);
  put32(out, sender);
  put32(out, 0);
  for (char c : {'R', 'E', 'M', 'B'}) out.push_back(static_cast<uint8_t>(c));
  out.push_back(static_cast<uint8_t>(ssrcs.size()));
  out.push_back(static_cast<uint8_t>(exp << 2 | (mantissa >> 16)));
  put16(out, static_cast<uint16_t>(mantissa));
  for (uint32_t s : ssrcs) put32(out, s);
  finish_rtcp(out, start);
  return out;
}

Bytes twcc(uint32_t sender, uint32_t media, uint16_t base, int64_t reference_us,
           uint8_t feedback_count, const std::vector<std::optional<int64_t>>& arrivals) {
  Bytes out;
  size_t start = begin_rtcp(out, 15, 205);
  put32(out, sender);
  put32(out, media);
  put16(out, base);
  put16(out, static_cast<uint16_t>(arrivals.size()));
  int64_t reference = reference_us / 64'000;
  put24(out, static_cast<uint32_t>(reference) & 0xFFFFFF);
  out.push_back(feedback_count);
  std::vector<uint8_t> symbols;
  Bytes deltas;
  int64_t time = reference * 64'000;
  for (const auto& arrival : arrivals) {
    if (!arrival) {
      symbols.push_back(0);
      continue;
    }
    int64_t delta = (*arrival - time) / 250;
    time += delta * 250;
    if (delta >= 0 && delta <= 255) {
      symbols.push_back(1);
      deltas.push_back(static_cast<uint8_t>(delta));
    } else {
      symbols.push_back(2);
      put16(deltas, static_cast<uint16_t>(static_cast<int16_t>(delta)));
    }
  }
  for (size_t i = 0; i < symbols.size(); i += 7) {
    uint16_t chunk = 0xC000;
    for (size_t j = 0; j < 7 && i + j < symbols.size(); ++j)
      chunk |= static_cast<uint16_t>(symbols[i + j] << (12 - 2 * j));
    put16(out, chunk);
  }
  out.insert(out.end(), deltas.begin(), deltas.end());
  finish_rtcp(out, start);
  return out;
}

}  // namespace rtcp
}  // namespace vemlar::stream::rtc
