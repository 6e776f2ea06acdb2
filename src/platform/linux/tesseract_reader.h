#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/clock.h"
#include "platform/text_reader.h"

namespace vemlar::platform {

// Tesseract's LSTM recogniser with the English model, as text lines. A picture is cut into
// overlapping bands across, one a engine, and each engine runs on a thread of its own, so a tall
// screen is read in about the time of one band. The library is loaded on first use, with
// OpenMP held to one thread (the engines are the parallelism). An engine's recogniser (over 10 MiB
// each) is made when a picture first needs it and ended once no picture has been read for
// kIdleLimit by `clock`.
class TesseractReader final : public TextReader {
 public:
  static constexpr core::Millis kIdleLimit = std::chrono::minutes(3);

  explicit TesseractReader(size_t engines = default_engines(),
                           core::Clock& clock = core::system_clock());
  ~TesseractReader() override;

  // engines_for the cores this process may run on and the memory the computer has free.
  [[nodiscard]] static size_t default_engines();
  // One a core but one, at most 8, and no more than one for each 256 MiB of free memory; at least
  // 1. A label is a short burst once a screenshot.
  [[nodiscard]] static size_t engines_for(size_t cores, uint64_t free_bytes);

  std::optional<std::vector<std::string>> read_lines(const GreyImage& image,
                                                     size_t max_lines) override;

  // How many engines hold a recogniser now.
  [[nodiscard]] size_t live_engines() const;

 private:
  class Engine;
  struct Engines;
  std::shared_ptr<Engines> engines_;  // Shared with the alarm that ends them.
};

}  // namespace vemlar::platform
