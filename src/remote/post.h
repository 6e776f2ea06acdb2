#pragma once

#include "remote/control.h"

namespace vemlar::remote {

// Puts one input action into the desktop.
class Post {
 public:
  virtual ~Post() = default;
  virtual void post(const control::Act& action) = 0;
};

}  // namespace vemlar::remote
