#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/remote_desk.h"

namespace vemlar::platform {

// The X CLIPBOARD selection through GTK, whose objects live on the main thread: every call is
// posted to the main loop and waits at most a second for it. The loop keeps serving the text while
// this program owns the selection, so nothing here ever blocks it.
class GtkTextClipboard final : public Clipboard {
 public:
  // Made anywhere once GTK has opened the display; needs the main loop to run.
  GtkTextClipboard();
  ~GtkTextClipboard() override;
  GtkTextClipboard(const GtkTextClipboard&) = delete;
  GtkTextClipboard& operator=(const GtkTextClipboard&) = delete;

  [[nodiscard]] uint64_t change_count() override;
  [[nodiscard]] bool owned() override;
  [[nodiscard]] std::optional<std::string> text() override;
  void set_text(std::string text) override;

  struct State;

 private:
  // Shared with the jobs posted to the main loop, which may run after a caller stopped waiting.
  std::shared_ptr<State> state_;
};

}  // namespace vemlar::platform
