#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pipeline/picture.h"

namespace vemlar::capture {

// How much of one display's picture is obscured.
struct FramePlan {
  // Used unchanged.
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  // Obscured entirely.
  struct Whole {
    std::string reason;
    bool operator==(const Whole&) const = default;
  };
  // The pixels whose byte is not 0 are obscured; always holds one such byte. The reason is that of
  // the smallest of them.
  struct Masked {
    std::vector<uint8_t> mask;  // Row after row of a width x height picture.
    uint32_t width = 0;
    uint32_t height = 0;
    std::string reason;
    bool operator==(const Masked&) const = default;
  };

  std::variant<Clear, Whole, Masked> form;

  // What both plans obscure: a whole plan wins (the first one when both are), two masks of one
  // size join, each pixel keeping the smaller reason number.
  [[nodiscard]] static FramePlan merge(FramePlan plan, FramePlan other);

  bool operator==(const FramePlan&) const = default;
};

// A picture with its plan applied.
struct PlannedPicture {
  Picture picture;
  std::optional<std::string> reason;  // None when nothing was obscured.
  bool fully_obscured = false;        // Such a picture gets no content label.
};

// Without a plan (null) the picture is obscured entirely for "custom".
[[nodiscard]] PlannedPicture apply(const FramePlan* plan, Picture picture);

}  // namespace vemlar::capture
