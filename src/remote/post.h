#pragma once

#include "remote/control.h"

namespace vemlar::remote {

// Puts one input action into the desktop.
class Post {
 public:
  virtual ~Post() = default;
  // Whether input may be posted now; asked again on each tick until it says yes.
  [[nodiscard]] virtual bool granted() = 0;
  virtual void post(const control::Act& action) = 0;
};

}  // namespace vemlar::remote
