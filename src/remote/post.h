#pragma once

#include <cstdint>

#include "remote/control.h"

namespace vemlar::remote {

// Puts one input action into the desktop.
class Post {
 public:
  virtual ~Post() = default;
  // Whether input may be posted now; asked again on each tick until it says yes.
  [[nodiscard]] virtual bool granted() = 0;
  virtual void post(const control::Act& action) = 0;
  // The characters of posted text that the desktop could not type, so far.
  [[nodiscard]] virtual uint64_t untyped() const { return 0; }
};

}  // namespace vemlar::remote
