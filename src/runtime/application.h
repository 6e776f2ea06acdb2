#pragma once

#include <any>
#include <filesystem>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/async.h"
#include "core/clock.h"
#include "core/notification.h"
#include "core/shared.h"
#include "platform/computer.h"
#include "platform/keychain.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "platform/sensing.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "runtime/command_registry.h"

namespace vemlar::runtime {

// What the agent is given to work with. All of it outlives the application.
struct Services {
  core::Clock& clock;
  platform::Shell& shell;
  platform::Tray& tray;
  platform::Notifier& notifier;
  platform::LoginItem& login_item;
  platform::Keychain& keychain;
  platform::Computer& computer;
  platform::Sensing sensing;  // The person's windows, input, lock screen and browsers.
  std::optional<std::filesystem::path> data_dir;  // Nothing when it does not resolve.
};

// The running agent, as commands and tasks see it. Thread-safe once assembled.
class Application : public Services {
 public:
  explicit Application(Services services) : Services(std::move(services)), async(clock) {}

  // Registers a shared state object under its type: a core::Shared or another cheap handle.
  template <typename Handle>
  void manage(Handle handle) {
    states_.update([&](States& states) { states[typeid(Handle)] = std::move(handle); });
  }

  // Nothing when it is not registered, as while the agent runs dormant.
  template <typename Handle>
  [[nodiscard]] std::optional<Handle> state() const {
    return states_.update([](const States& states) -> std::optional<Handle> {
      const auto found = states.find(typeid(Handle));
      if (found == states.end()) return std::nullopt;
      return std::any_cast<Handle>(found->second);
    });
  }

 private:
  using States = std::unordered_map<std::type_index, std::any>;
  core::Shared<States> states_;

 public:
  CommandRegistry commands;
  // Every looping task races its sleep against this.
  const core::Notification loop_stop;
  // Last, so that the tasks go before anything they use.
  core::AsyncRuntime async;
};

// The organisation server's address: VEMLAR_API_URL when it holds text, or else the built-in one.
[[nodiscard]] std::string api_base_url();
// Whether api_base_url() is the built-in address, which names no real organisation unless the
// build gave one.
[[nodiscard]] bool api_base_url_is_built_in();

}  // namespace vemlar::runtime
