#pragma once

#include <optional>
#include <span>
#include <vector>

#include "stream/e2ee.h"

// The viewer's opening of sealed H.264 slices, in C++ for tests and benchmarks (the viewer's page
// does the same with WebCrypto, tests/viewer/opener.mjs).
namespace vemlar::stream::e2ee {

// The access unit as the encoder gave it; nothing when a slice does not open.
[[nodiscard]] std::optional<Bytes> open_frame(const Derived& media,
                                              std::span<const uint8_t> sealed);

}  // namespace vemlar::stream::e2ee
