#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include <glib-object.h>

#include "core/panic.h"

namespace vemlar::platform {
namespace detail {

template <typename Result, typename... Arguments>
void connect(gpointer object, const char* signal, std::function<Result(Arguments...)> handler) {
  using Handler = decltype(handler);
  const auto call = +[](gpointer, Arguments... arguments, gpointer data) {
    gboolean result = TRUE;
    core::run_guarded([&] {
      if constexpr (std::is_void_v<Result>) {
        (*static_cast<Handler*>(data))(arguments...);
      } else {
        result = (*static_cast<Handler*>(data))(arguments...);
      }
    });
    if constexpr (!std::is_void_v<Result>) return result;
  };
  g_signal_connect_data(
      object, signal, G_CALLBACK(call), new Handler(std::move(handler)),
      [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags{});
}

}  // namespace detail

// Connects a lambda for the life of `object`. It takes the signal's arguments after the object
// itself, and gives a bool where the signal wants a gboolean.
template <typename F>
void on_signal(gpointer object, const char* signal, F handler) {
  detail::connect(object, signal, std::function(std::move(handler)));
}

}  // namespace vemlar::platform
