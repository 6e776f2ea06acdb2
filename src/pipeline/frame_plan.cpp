#include "pipeline/frame_plan.h"

#include <algorithm>

namespace vemlar::capture {
namespace {

uint8_t smallest_reason(const std::vector<uint8_t>& mask) {
  uint8_t smallest = 0;
  for (const uint8_t byte : mask) {
    if (byte != 0 && (smallest == 0 || byte < smallest)) smallest = byte;
  }
  return smallest;
}

}  // namespace

FramePlan FramePlan::merge(FramePlan plan, FramePlan other) {
  if (std::holds_alternative<Whole>(plan.form)) return plan;
  if (std::holds_alternative<Whole>(other.form)) return other;
  if (std::holds_alternative<Clear>(plan.form)) return other;
  if (std::holds_alternative<Clear>(other.form)) return plan;

  auto& a = std::get<Masked>(plan.form);
  auto& b = std::get<Masked>(other.form);
  if (smallest_reason(b.mask) < smallest_reason(a.mask)) a.reason = std::move(b.reason);
  if (a.width == b.width && a.height == b.height && a.mask.size() == b.mask.size()) {
    for (size_t i = 0; i < a.mask.size(); ++i) {
      const uint8_t x = a.mask[i];
      const uint8_t y = b.mask[i];
      a.mask[i] = x == 0 ? y : y == 0 ? x : std::min(x, y);
    }
  }
  return plan;
}

// Obscured in place, so that a screenshot needs no second picture of its size; a mask is worked
// only along its runs of marked pixels.
PlannedPicture apply(const FramePlan* plan, Picture picture) {
  if (plan == nullptr) {
    obscure_where(picture, nullptr);
    return {std::move(picture), "custom", true};
  }
  if (std::holds_alternative<FramePlan::Clear>(plan->form)) return {std::move(picture), {}, false};
  if (const auto* whole = std::get_if<FramePlan::Whole>(&plan->form)) {
    obscure_where(picture, nullptr);
    return {std::move(picture), whole->reason, true};
  }
  const auto& masked = std::get<FramePlan::Masked>(plan->form);
  const bool fits = masked.width == picture.width && masked.height == picture.height &&
                    masked.mask.size() == static_cast<size_t>(picture.width) * picture.height;
  obscure_where(picture, fits ? masked.mask.data() : nullptr);
  return {std::move(picture), masked.reason, false};
}

}  // namespace vemlar::capture
