// Reads arbitrary answers as mutter's: the first byte picks the display state or a stream's
// parameters, the rest is the value in GVariant's serialised form, as it comes off the bus.

#include <glib.h>

#include "core/panic.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/mutter_input_poster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::platform;
  if (size < 1) return 0;
  const bool state = data[0] % 2 == 0;
  const GVariantType* type =
      state ? G_VARIANT_TYPE("(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
            : G_VARIANT_TYPE_VARDICT;
  // Untrusted: GLib checks the serialised form as it reads it.
  const GVariantPtr value(g_variant_ref_sink(
      g_variant_new_from_data(type, data + 1, size - 1, FALSE, nullptr, nullptr)));
  if (state) {
    for (const std::string& connector : read_connectors(value.get())) {
      VEMLAR_CHECK(!connector.empty());
    }
  } else if (const auto bounds = read_stream_bounds(value.get())) {
    VEMLAR_CHECK(bounds->size.width > 0 && bounds->size.height > 0);
  }
  return 0;
}
