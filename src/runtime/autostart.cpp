#include "runtime/autostart.h"

#include "core/log.h"

namespace vemlar::autostart {

std::string_view text(Error error) {
  return error == Error::NotAdded ? "Could not add Vemlar to your startup items."
                                  : "Could not remove Vemlar from your startup items.";
}

core::Result<void, Error> set(runtime::Application& app, bool enabled) {
  if (app.login_item.set_enabled(enabled)) return {};
  return core::fail(enabled ? Error::NotAdded : Error::NotRemoved);
}

bool enabled(runtime::Application& app) { return app.login_item.enabled().value_or(false); }

void ensure(runtime::Application& app, bool wanted) {
  if (!wanted || enabled(app)) return;
  if (const auto added = set(app, true); !added) {
    core::log("could not register a login item: {}", text(added.error()));
  }
}

}  // namespace vemlar::autostart
