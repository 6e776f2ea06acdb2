// Posts the viewer's text and scrolls from arbitrary bytes: only whole characters may be typed.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/panic.h"
#include "core/text.h"
#include "platform/fake/fake_input_poster.h"
#include "remote/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto* const desk = new platform::FakeInputPoster;
  remote::input::Poster poster{std::unique_ptr<platform::InputPoster>(desk)};

  poster.post(remote::control::act::Text{std::string(bytes)});
  const auto typed = desk->take();
  VEMLAR_CHECK(typed.size() <= core::count_scalars(bytes));
  if (core::is_valid_utf8(bytes)) VEMLAR_CHECK(typed.size() == core::count_scalars(bytes));

  // The first bytes as scroll distances, as the controller bounds them.
  if (size >= 4) {
    int16_t dx = 0;
    int16_t dy = 0;
    std::memcpy(&dx, data, 2);
    std::memcpy(&dy, data + 2, 2);
    poster.post(remote::control::act::Scroll{.dx = dx % 10'001, .dy = dy % 10'001});
    VEMLAR_CHECK(desk->take().size() <= 2 * 2 * 10'000 / 50 + 4);
  }
  return 0;
}
