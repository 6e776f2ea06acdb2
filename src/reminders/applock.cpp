#include "reminders/applock.h"

#include "runtime/application.h"

namespace vemlar::applock {

void hide(runtime::Application& app) {
  static_cast<void>(app);
  UP = false;
}

}  // namespace vemlar::applock
