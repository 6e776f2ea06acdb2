#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/uuid.h"

// What producers, the queue and the uploader say to each other about records.
namespace vemlar::queue {

enum class ItemKind : uint8_t {
  Screenshot,
  ActivityAgg,
  ActiveWindow,
  SessionClockIn,
  SessionClockOut,
  SessionPaused,
  SessionResumed,
  AppUsage,
  PolicyBlocked,
  UsbDevice,
  IdlePeriod,
  IdleCut,
};

inline constexpr std::array kItemKinds = {
    ItemKind::Screenshot,     ItemKind::ActivityAgg,     ItemKind::ActiveWindow,
    ItemKind::SessionClockIn, ItemKind::SessionClockOut, ItemKind::SessionPaused,
    ItemKind::SessionResumed, ItemKind::AppUsage,        ItemKind::PolicyBlocked,
    ItemKind::UsbDevice,      ItemKind::IdlePeriod,      ItemKind::IdleCut,
};

// The text stored with each record, such as "session_clock_in".
[[nodiscard]] std::string_view text(ItemKind kind);
[[nodiscard]] std::optional<ItemKind> parse_kind(std::string_view kind_text);

// A leased record.
struct QueuedItem {
  core::Uuid id;
  std::string kind;  // Text, since a later agent may have written a kind that this one lacks.
  std::string payload;
  int64_t payload_schema = 1;
  int64_t created_at = 0;              // Capture time in Unix ms by the wall clock, uncorrected.
  int64_t attempts = 0;                // Before this lease.
  std::optional<int64_t> clock_err_s;  // How far ahead the wall clock was, once that is known.
  // The server's name for a screenshot's picture that it has already taken.
  std::optional<std::string> blob_ref;

  bool operator==(const QueuedItem&) const = default;
};

// Which kinds a lease may take.
struct LeaseFilter {
  enum class Mode { Any, Only, AllBut };

  Mode mode = Mode::Any;
  ItemKind kind = {};  // Means nothing for Any.

  [[nodiscard]] static constexpr LeaseFilter any() { return {}; }
  [[nodiscard]] static constexpr LeaseFilter only(ItemKind kind) { return {Mode::Only, kind}; }
  [[nodiscard]] static constexpr LeaseFilter all_but(ItemKind kind) { return {Mode::AllBut, kind}; }
};

// The records of one kind that a lease could take now.
struct KindStats {
  int64_t count = 0;
  int64_t bytes = 0;
  std::optional<int64_t> oldest_created_at;

  bool operator==(const KindStats&) const = default;
};

}  // namespace vemlar::queue
