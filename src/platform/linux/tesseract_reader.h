#pragma once

#include <cstddef>
#include <memory>

#include "platform/text_reader.h"

namespace vemlar::platform {

// Tesseract's LSTM recogniser with the English model, as text lines. A picture is cut into
// overlapping bands across, one a engine, and each engine runs on a thread of its own, so a tall
// screen is read in about the time of one band. The library is loaded on first use, with
// OpenMP held to one thread (the engines are the parallelism).
class TesseractReader final : public TextReader {
 public:
  explicit TesseractReader(size_t engines = default_engines());
  ~TesseractReader() override;

  // One a core but one, at most 8: a label is a short burst once a screenshot.
  [[nodiscard]] static size_t default_engines();

  std::optional<std::vector<std::string>> read_lines(const GreyImage& image,
                                                     size_t max_lines) override;

 private:
  class Engine;
  std::vector<std::unique_ptr<Engine>> engines_;
};

}  // namespace vemlar::platform
