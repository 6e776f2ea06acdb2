// Reads arbitrary bytes as a viewer's file name and as its run of file-transfer messages.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "core/files.h"
#include "core/panic.h"
#include "core/text.h"
#include "remote/files.h"

namespace vemlar::remote::files {
namespace {

namespace fs = std::filesystem;

// Whatever the viewer calls a file, the name stays one plain name.
void check_name(std::string_view text) {
  const std::string name = safe_name(text);
  VEMLAR_CHECK(!name.empty() && name.size() <= 201);
  VEMLAR_CHECK(core::is_valid_utf8(name));
  VEMLAR_CHECK(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  VEMLAR_CHECK(!name.starts_with('.'));
}

class Input {
 public:
  explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  uint8_t byte() {
    if (bytes_.empty()) return 0;
    const uint8_t b = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::span<const uint8_t> take(size_t count) {
    count = std::min(count, bytes_.size());
    const auto taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
};

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string name = (fs::temp_directory_path() / "vemlar-files-fuzz.XXXXXX").string();
    VEMLAR_CHECK(mkdtemp(name.data()) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return fs::path(name);
  }();
  return path;
}

void run_session(Input input) {
  const fs::path base = scratch() / "run";
  const fs::path folder = base / "Downloads" / "Vemlar transfers";
  const fs::path picked = base / "picked.bin";
  std::error_code ignored;
  fs::remove_all(base, ignored);
  fs::create_directories(base);

  bool recorded = true;
  std::set<std::string> saved;
  const auto keep = [&saved](const std::vector<wire::ToViewer>& answers) {
    for (const auto& answer : answers) {
      if (const auto* s = std::get_if<wire::to::Saved>(&answer)) {
        VEMLAR_CHECK(saved.insert(s->name).second);  // Never saved over an earlier file.
      }
    }
  };
  std::optional<PathSlot::Sender> picker;
  std::optional<RecordSlot::Sender> record;  // Held when the organisation answers later.
  bool later = false;
  {
    Files files(Setup{
        .folder = folder,
        .record =
            [&](Direction, const std::string&, uint64_t, RecordSlot::Sender answer) {
              if (later) {
                record = std::move(answer);
              } else {
                answer.send(recorded);
              }
            },
        .pick = [&picker](PathSlot::Sender sender) { picker = std::move(sender); },
    });
    while (!input.empty()) {
      const uint8_t op = input.byte();
      recorded = (op & 0x80) == 0;
      later = (op & 0x40) != 0;
      switch (op % 7) {
        case 0: {
          const auto name = input.take(input.byte() % 40);
          const uint64_t size = input.byte() * 97U;
          keep(files.handle(wire::from::File{{name.begin(), name.end()}, size}));
          break;
        }
        case 1: {
          const auto data = input.take(input.byte() * 4U);
          keep(files.handle(wire::from::Data{{data.begin(), data.end()}}));
          break;
        }
        case 2:
          keep(files.handle(wire::from::Got{input.byte() * 1'000U}));
          break;
        case 3:
          keep(files.handle(wire::from::Cancel{}));
          break;
        case 4:
          keep(files.handle(wire::from::Pick{}));
          break;
        case 5:
          if (record && (op & 0x20) != 0) {
            record->send(recorded);
            record.reset();
          } else if (picker) {
            const uint8_t answer = input.byte();
            if (answer % 3 == 0) {
              picker.reset();
            } else if (answer % 3 == 1) {
              picker->send(std::nullopt);
            } else {
              VEMLAR_CHECK(core::write_file_atomically(
                  picked, std::string(static_cast<size_t>(answer) * 300, 'p')));
              picker->send(picked);
            }
          }
          break;
        default: {
          const uint8_t accept = input.byte();
          int call = 0;
          keep(files.pump([&](std::vector<uint8_t> message) {
            VEMLAR_CHECK(!message.empty() && message.front() == 0 &&
                         message.size() <= 1 + wire::kMaxData);
            return ((accept >> (call++ % 8)) & 1) != 0;
          }));
        }
      }
    }
  }

  // What the session leaves behind: only the files it said it saved, all inside the folder.
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    const fs::path& path = entry.path();
    if (path == picked || path == base / "Downloads" || path == folder) continue;
    VEMLAR_CHECK(path.parent_path() == folder);
    VEMLAR_CHECK(entry.is_regular_file());
    VEMLAR_CHECK(saved.contains(path.filename().string()));
  }
}

}  // namespace
}  // namespace vemlar::remote::files

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vemlar::remote::files;
  check_name({reinterpret_cast<const char*>(data), size});
  run_session(Input({data, size}));
  return 0;
}
