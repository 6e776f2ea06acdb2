#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/shared.h"
#include "platform/remote_desk.h"

namespace vemlar::platform {

// A clipboard in memory. As on X, this program's own write changes the owner only once the
// desktop has told it so: `settle` delivers that late change.
class FakeClipboard final : public Clipboard {
 public:
  uint64_t change_count() override {
    return board_.update([](Board& board) { return board.changes; });
  }
  bool owned() override {
    return board_.update([](Board& board) { return board.owned; });
  }
  std::optional<std::string> text() override {
    return board_.update([](Board& board) { return board.text; });
  }
  void set_text(std::string text) override {
    board_.update([&](Board& board) {
      board.text = std::move(text);
      board.owned = true;
      ++board.unannounced;
    });
  }

  // Another program copies `text`; nothing stands for anything but text, such as a picture.
  void copy(std::optional<std::string> text) {
    board_.update([&](Board& board) {
      board.text = std::move(text);
      board.owned = false;
      ++board.changes;
    });
  }

  // The desktop's word on this program's own writes arrives.
  void settle() {
    board_.update([](Board& board) {
      board.changes += board.unannounced;
      board.unannounced = 0;
    });
  }

 private:
  struct Board {
    uint64_t changes = 0;
    uint64_t unannounced = 0;
    bool owned = false;
    std::optional<std::string> text;
  };
  core::Shared<Board> board_;
};

}  // namespace vemlar::platform
