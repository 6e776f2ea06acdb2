#include "platform/linux/tesseract_reader.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sched.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "core/thread.h"
#include "platform/linux/text_bands.h"

namespace vemlar::platform {
namespace {

// The C interface of the library, found when it is loaded.
struct Tesseract {
  decltype(&TessBaseAPICreate) create = nullptr;
  decltype(&TessBaseAPIDelete) destroy = nullptr;
  decltype(&TessBaseAPIInit2) init = nullptr;
  decltype(&TessBaseAPISetPageSegMode) set_page_mode = nullptr;
  decltype(&TessBaseAPISetVariable) set_variable = nullptr;
  decltype(&TessBaseAPISetImage) set_image = nullptr;
  decltype(&TessBaseAPISetSourceResolution) set_resolution = nullptr;
  decltype(&TessBaseAPIRecognize) recognize = nullptr;
  decltype(&TessBaseAPIGetIterator) iterator = nullptr;
  decltype(&TessBaseAPIClear) clear = nullptr;
  decltype(&TessBaseAPIEnd) end = nullptr;
  decltype(&TessResultIteratorGetPageIteratorConst) page_iterator = nullptr;
  decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
  decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
  decltype(&TessResultIteratorNext) next = nullptr;
  decltype(&TessResultIteratorDelete) delete_iterator = nullptr;
  decltype(&TessDeleteText) delete_text = nullptr;
};

template <typename F>
bool find(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(library, name));
  return into != nullptr;
}

const Tesseract* tesseract() {
  static const Tesseract* const loaded = []() -> const Tesseract* {
    // OpenMP reads this once, when it is loaded with the library: engines of one thread each.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    void* const library = dlopen("libtesseract.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Tesseract api;
    const bool complete =
        find(library, "TessBaseAPICreate", api.create) &&
        find(library, "TessBaseAPIDelete", api.destroy) &&
        find(library, "TessBaseAPIInit2", api.init) &&
        find(library, "TessBaseAPISetPageSegMode", api.set_page_mode) &&
        find(library, "TessBaseAPISetVariable", api.set_variable) &&
        find(library, "TessBaseAPISetImage", api.set_image) &&
        find(library, "TessBaseAPISetSourceResolution", api.set_resolution) &&
        find(library, "TessBaseAPIRecognize", api.recognize) &&
        find(library, "TessBaseAPIGetIterator", api.iterator) &&
        find(library, "TessBaseAPIClear", api.clear) &&
        find(library, "TessBaseAPIEnd", api.end) &&
        find(library, "TessResultIteratorGetPageIteratorConst", api.page_iterator) &&
        find(library, "TessPageIteratorBoundingBox", api.bounding_box) &&
        find(library, "TessResultIteratorGetUTF8Text", api.text) &&
        find(library, "TessResultIteratorNext", api.next) &&
        find(library, "TessResultIteratorDelete", api.delete_iterator) &&
        find(library, "TessDeleteText", api.delete_text);
    // Leptonica, which the library brings, would print its complaints about empty bands.
    using Severity = int (*)(int);
    if (const auto quiet = reinterpret_cast<Severity>(dlsym(library, "setMsgSeverity"))) {
      constexpr int kNone = 6;
      quiet(kNone);
    }
    return complete ? &api : nullptr;
  }();
  return loaded;
}

// Lines whose middle lies outside [keep_top, keep_bottom) belong to a neighbouring band.
struct Band {
  const GreyImage* image = nullptr;
  uint32_t top = 0;
  uint32_t bottom = 0;
  uint32_t keep_top = 0;
  uint32_t keep_bottom = 0;
  size_t max_lines = 0;
  bool blank = false;  // Nothing to read: the engine only says whether it could have.
  bool dark = false;   // Light text on a dark background, which the engine reads turned round.
};

using Lines = std::optional<std::vector<std::string>>;

}  // namespace

// The engines and what ends the idle ones; the alarm holds it weakly, so that it may ring after
// the reader has gone.
struct TesseractReader::Engines {
  // Out of line, where an engine is a complete type.
  explicit Engines(core::Clock& c);
  ~Engines();

  core::Clock& clock;
  std::atomic<size_t> live{0};
  std::atomic<int64_t> last_used_ms{0};
  std::mutex alarm_mutex;
  std::optional<core::Clock::AlarmId> alarm;
  std::vector<std::unique_ptr<Engine>> all;  // Last: their threads stop before the rest goes.

  [[nodiscard]] bool idle() const {
    return clock.steady_ms() - last_used_ms.load() >= kIdleLimit.count();
  }
  void end_idle();
  void arm(const std::shared_ptr<Engines>& self);
};

class TesseractReader::Engine {
 public:
  Engine(size_t number, Engines& engines)
      : engines_(engines),
        thread_(
            core::start_thread(fmt::format("vemlar-ocr-{}", number), [this] { run(); }).value()) {}

  ~Engine() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
  }

  std::future<Lines> read(const Band& band) {
    std::packaged_task<Lines()> job([this, band] { return recognise(band); });
    auto result = job.get_future();
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return result;
  }

  // Ends the recogniser when no picture has been read since the idle limit, and gives its memory
  // back; a picture read meanwhile keeps it. Does not wait.
  void end_if_idle() {
    {
      const std::lock_guard lock(mutex_);
      jobs_.emplace_back([this]() -> Lines {
        if (api_ != nullptr && engines_.idle()) {
          end();
          malloc_trim(0);
        }
        return std::nullopt;
      });
    }
    wake_.notify_one();
  }

 private:
  void end() {
    tesseract()->end(api_);
    tesseract()->destroy(api_);
    api_ = nullptr;
    engines_.live.fetch_sub(1);
  }

  void run() {
    while (true) {
      std::packaged_task<Lines()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    if (api_ != nullptr) end();
  }

  // On the engine's own thread only.
  bool ready() {
    if (api_ != nullptr) return true;
    const Tesseract* const t = tesseract();
    if (t == nullptr || broken_) return false;
    api_ = t->create();
    if (t->init(api_, nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      t->destroy(api_);
      api_ = nullptr;
      broken_ = true;
      return false;
    }
    t->set_page_mode(api_, tesseract::PSM_AUTO);
    t->set_variable(api_, "debug_file", "/dev/null");
    engines_.live.fetch_add(1);
    return true;
  }

  Lines recognise(const Band& band) {
    if (!ready()) return std::nullopt;
    if (band.blank) return Lines(std::in_place);
    const Tesseract* const t = tesseract();
    const GreyImage& image = *band.image;
    const uint8_t* pixels = &image.pixels[static_cast<size_t>(band.top) * image.width];
    const size_t size = static_cast<size_t>(band.bottom - band.top) * image.width;
    // The model reads dark text on light; left as it is, a dark screen is read twice, the second
    // time turned round line by line.
    std::vector<uint8_t> turned;
    if (band.dark) {
      turned.resize(size);
      std::transform(pixels, pixels + size, turned.begin(),
                     [](uint8_t value) { return static_cast<uint8_t>(255 - value); });
      pixels = turned.data();
    }
    t->set_image(api_, pixels, static_cast<int>(image.width),
                 static_cast<int>(band.bottom - band.top), 1, static_cast<int>(image.width));
    t->set_resolution(api_, 96);
    std::vector<std::string> lines;
    if (t->recognize(api_, nullptr) != 0) {
      t->clear(api_);
      return std::nullopt;
    }
    TessResultIterator* const it = t->iterator(api_);
    if (it != nullptr) {
      do {
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!t->bounding_box(t->page_iterator(it), tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
          continue;
        }
        const auto middle = static_cast<uint32_t>(band.top + (top + bottom) / 2);
        if (middle < band.keep_top || middle >= band.keep_bottom) continue;
        char* const text = t->text(it, tesseract::RIL_TEXTLINE);
        if (text != nullptr) {
          lines.emplace_back(text);
          t->delete_text(text);
        }
      } while (lines.size() < band.max_lines && t->next(it, tesseract::RIL_TEXTLINE));
      t->delete_iterator(it);
    }
    t->clear(api_);
    return lines;
  }

  Engines& engines_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Lines()>> jobs_;
  bool stopping_ = false;
  TessBaseAPI* api_ = nullptr;
  bool broken_ = false;
  std::jthread thread_;  // Last: it must stop before the rest goes.
};

TesseractReader::Engines::Engines(core::Clock& c) : clock(c) {}
TesseractReader::Engines::~Engines() = default;

void TesseractReader::Engines::end_idle() {
  for (const auto& engine : all) engine->end_if_idle();
}

void TesseractReader::Engines::arm(const std::shared_ptr<Engines>& self) {
  const std::lock_guard lock(alarm_mutex);
  if (alarm) clock.cancel_alarm(*alarm);
  alarm = clock.set_alarm(kIdleLimit, [weak = std::weak_ptr<Engines>(self)] {
    if (const auto engines = weak.lock()) engines->end_idle();
  });
}

TesseractReader::TesseractReader(size_t engines, core::Clock& clock)
    : engines_(std::make_shared<Engines>(clock)) {
  for (size_t i = 0; i < std::max<size_t>(engines, 1); ++i) {
    engines_->all.push_back(std::make_unique<Engine>(i, *engines_));
  }
}

TesseractReader::~TesseractReader() {
  const std::lock_guard lock(engines_->alarm_mutex);
  if (engines_->alarm) engines_->clock.cancel_alarm(*engines_->alarm);
}

size_t TesseractReader::engines_for(size_t cores, uint64_t free_bytes) {
  constexpr uint64_t kBytesAnEngine = uint64_t{256} << 20;
  const size_t by_cores = std::clamp<size_t>(cores, 2, 9) - 1;
  const auto by_memory = static_cast<size_t>(std::max<uint64_t>(free_bytes / kBytesAnEngine, 1));
  return std::min(by_cores, by_memory);
}

size_t TesseractReader::default_engines() {
  // The cores this process may use, which a CPU set or `taskset` may hold below the computer's.
  size_t cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    cores = static_cast<size_t>(CPU_COUNT(&allowed));
  }
  uint64_t free_bytes = UINT64_MAX;  // Unknown: the cores alone decide.
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  while (meminfo >> name >> kib) {
    if (name == "MemAvailable:") {
      free_bytes = kib * 1024;
      break;
    }
    meminfo.ignore(64, '\n');
  }
  return engines_for(cores, free_bytes);
}

size_t TesseractReader::live_engines() const { return engines_->live.load(); }

std::optional<std::vector<std::string>> TesseractReader::read_lines(const GreyImage& image,
                                                                    size_t max_lines) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < static_cast<size_t>(image.width) * image.height) {
    return std::nullopt;
  }
  // A band an engine, fewer on a low picture or one with little text, sharing out its rows of text;
  // cut between lines where the picture allows it, elsewhere overlapping by more than half a line
  // of text, so that every line lies whole in the band that keeps it.
  engines_->last_used_ms = engines_->clock.steady_ms();
  constexpr uint32_t kShortestBand = 120;
  constexpr uint32_t kOverlap = 32;
  const std::vector<uint8_t> quiet = text_bands::quiet_rows(image);
  const std::vector<text_bands::Cut> cuts =
      text_bands::plan(quiet,
                       static_cast<uint32_t>(std::clamp<size_t>(image.height / kShortestBand, 1,
                                                                engines_->all.size())),
                       kShortestBand / 4);
  const auto bands = static_cast<uint32_t>(cuts.size() - 1);
  std::vector<std::future<Lines>> results;
  for (uint32_t i = 0; i < bands; ++i) {
    Band band;
    band.image = &image;
    band.keep_top = cuts[i].row;
    band.keep_bottom = cuts[i + 1].row;
    band.top = cuts[i].clean ? band.keep_top : band.keep_top - std::min(kOverlap, band.keep_top);
    band.bottom = cuts[i + 1].clean ? band.keep_bottom
                                    : std::min(image.height, band.keep_bottom + kOverlap);
    band.max_lines = max_lines;
    band.blank = std::all_of(quiet.begin() + band.top, quiet.begin() + band.bottom,
                             [](uint8_t row) { return row != 0; });
    // A blank band costs an engine nothing; one still answers, so that a reader that cannot run
    // says so even for an empty screen.
    if (band.blank && (i + 1 < bands || !results.empty())) continue;
    band.dark = text_bands::dark_background(image, band.top, band.bottom);
    results.push_back(engines_->all[i]->read(band));
  }
  std::vector<std::string> lines;
  bool any = false;
  for (auto& result : results) {
    auto band_lines = result.get();
    if (!band_lines) continue;
    any = true;
    for (auto& line : *band_lines) {
      if (lines.size() < max_lines) lines.push_back(std::move(line));
    }
  }
  // A label is a short burst once a screenshot: give back what the engines' threads freed, which
  // their allocator would otherwise keep until the next one.
  malloc_trim(0);
  engines_->last_used_ms = engines_->clock.steady_ms();
  engines_->arm(engines_);
  if (!any) return std::nullopt;
  return lines;
}

}  // namespace vemlar::platform
