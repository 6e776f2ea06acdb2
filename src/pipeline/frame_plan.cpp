#include "pipeline/frame_plan.h"

#include <algorithm>
#include <cstring>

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

PlannedPicture apply(const FramePlan* plan, Picture picture) {
  if (plan == nullptr) return {obscure(std::move(picture)), "custom", true};
  if (std::holds_alternative<FramePlan::Clear>(plan->form)) return {std::move(picture), {}, false};
  if (const auto* whole = std::get_if<FramePlan::Whole>(&plan->form)) {
    return {obscure(std::move(picture)), whole->reason, true};
  }
  const auto& masked = std::get<FramePlan::Masked>(plan->form);
  if (masked.width != picture.width || masked.height != picture.height ||
      masked.mask.size() != static_cast<size_t>(picture.width) * picture.height) {
    return {obscure(std::move(picture)), masked.reason, false};
  }
  const Picture hidden = obscure(picture);
  // Whole pixels, chosen without branches so that the loop runs in vector instructions.
  const uint8_t* __restrict mask = masked.mask.data();
  const uint8_t* __restrict from = hidden.pixels.data();
  uint8_t* __restrict to = picture.pixels.data();
  for (size_t i = 0; i < masked.mask.size(); ++i) {
    uint32_t kept = 0;
    uint32_t blurred = 0;
    std::memcpy(&kept, to + i * 4, 4);
    std::memcpy(&blurred, from + i * 4, 4);
    const uint32_t chosen = mask[i] != 0 ? blurred : kept;
    std::memcpy(to + i * 4, &chosen, 4);
  }
  return {std::move(picture), masked.reason, false};
}

}  // namespace vemlar::capture
