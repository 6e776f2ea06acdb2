#pragma once

#include <memory>

#include <glib-object.h>

namespace vemlar::platform {

template <auto Release>
struct ReleaseWith {
  void operator()(auto* pointer) const { Release(pointer); }
};

// Owns a C object that `Release` lets go of.
template <typename T, auto Release>
using CPtr = std::unique_ptr<T, ReleaseWith<Release>>;

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = CPtr<T, g_object_unref>;
using GVariantPtr = CPtr<GVariant, g_variant_unref>;
using GStringPtr = CPtr<char, g_free>;

// Receives and owns the GError of one call: `g_call(..., error.out()); if (error) ...`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  ~GErrorSlot() { g_clear_error(&error_); }
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  [[nodiscard]] bool matches(GQuark domain, int code) const {
    return g_error_matches(error_, domain, code);
  }
  [[nodiscard]] const char* message() const { return error_ != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

}  // namespace vemlar::platform
