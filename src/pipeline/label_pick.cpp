// Choosing a screenshot's content label.

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.h"
#include "model/blur.h"
#include "pipeline/label.h"

namespace vemlar::capture::label {
namespace {

struct Keyword {
  std::string_view text;
  Label label;
};

// Searched in this order, in the application's name and the page host.
constexpr std::array<Keyword, 44> kKeywords = {{
    {"excel", Label::Spreadsheet},
    {"numbers", Label::Spreadsheet},
    {"sheets.google.", Label::Spreadsheet},
    {"libreoffice calc", Label::Spreadsheet},
    {"powerpoint", Label::Slides},
    {"keynote", Label::Slides},
    {"slides.google.", Label::Slides},
    {"winword", Label::Document},
    {"microsoft word", Label::Document},
    {"pages", Label::Document},
    {"docs.google.", Label::Document},
    {"notion", Label::Document},
    {"outlook", Label::Email},
    {"thunderbird", Label::Email},
    {"mail.google.", Label::Email},
    {"gmail", Label::Email},
    {"zoom", Label::Meeting},
    {"meet.google.", Label::Meeting},
    {"webex", Label::Meeting},
    {"slack", Label::Chat},
    {"whatsapp", Label::Chat},
    {"telegram", Label::Chat},
    {"discord", Label::Chat},
    {"teams", Label::Chat},
    {"code", Label::Code},
    {"xcode", Label::Code},
    {"intellij", Label::Code},
    {"pycharm", Label::Code},
    {"android studio", Label::Code},
    {"github.com", Label::Code},
    {"terminal", Label::Terminal},
    {"iterm", Label::Terminal},
    {"powershell", Label::Terminal},
    {"windowsterminal", Label::Terminal},
    {"cmd.exe", Label::Terminal},
    {"figma", Label::Design},
    {"photoshop", Label::Design},
    {"illustrator", Label::Design},
    {"canva", Label::Design},
    {"sketch", Label::Design},
    {"youtube", Label::Video},
    {"netflix", Label::Video},
    {"vlc", Label::Video},
    {"primevideo", Label::Video},
}};

struct Kind {
  Label label;
  std::vector<std::string_view> words;
};

const std::array<Kind, 10>& kinds() {
  static const std::array<Kind, 10> table = {{
      {Label::Email, {"inbox", "reply", "forward", "subject", "sent", "drafts", "compose", "unread"}},
      {Label::Meeting,
       {"mute", "unmute", "participants", "leave", "camera", "recording", "share screen"}},
      {Label::Chat, {"typing", "online", "message", "channels", "threads", "direct messages"}},
      {Label::Spreadsheet, {"sum", "formula", "sheet1", "pivot", "average", "cells", "column"}},
      {Label::Slides, {"slide", "presenter", "transition", "animations", "slideshow"}},
      {Label::Document, {"page", "heading", "paragraph", "word count", "comments", "insert"}},
      {Label::Code,
       {"function", "return", "import", "const", "class", "commit", "debug", "terminal"}},
      {Label::Terminal, {"$", "~%", "sudo", "bash", "zsh", "exit", "ls"}},
      {Label::Design, {"layers", "artboard", "frame", "prototype", "export", "opacity"}},
      {Label::Video, {"subscribe", "views", "playlist", "watch later", "episode"}},
  }};
  return table;
}

constexpr std::array<std::string_view, 8> kBrowserWords = {
    "chrome", "safari", "firefox", "edge", "brave", "opera", "vivaldi", "arc"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

// An entry with a space stands for that many consecutive words.
bool said(std::string_view entry, const std::vector<std::string>& lowered) {
  const size_t space = entry.find(' ');
  if (space == entry.npos) {
    return std::find(lowered.begin(), lowered.end(), entry) != lowered.end();
  }
  const std::string_view first = entry.substr(0, space);
  const std::string_view second = entry.substr(space + 1);
  for (size_t i = 0; i + 1 < lowered.size(); ++i) {
    if (lowered[i] == first && lowered[i + 1] == second) return true;
  }
  return false;
}

// In Unicode's full lower case (as application keys are; what they also drop does not change a
// keyword's match).
std::string full_lower(const std::optional<std::string>& text) {
  return text ? blur::app_key(*text) : std::string();
}

}  // namespace

std::string_view word(Label label) {
  static constexpr std::array<std::string_view, 12> kWords = {
      "spreadsheet", "document", "slides", "email", "chat",     "meeting",
      "code",        "terminal", "design", "video", "browsing", "other"};
  return kWords[static_cast<size_t>(label)];
}

std::vector<std::string> words_of(const std::vector<std::string>& lines) {
  std::vector<std::string> words;
  for (const auto& line : lines) {
    std::string_view rest = line;
    while (true) {
      const std::string_view next = core::pop_word(rest);
      if (next.empty()) break;
      words.emplace_back(next);
    }
  }
  return words;
}

Label pick(const std::optional<std::string>& app_name, const std::optional<std::string>& host,
           const std::vector<std::string>& words) {
  const std::string app = full_lower(app_name);
  const std::string site = full_lower(host);
  for (const auto& keyword : kKeywords) {
    if (site.find(keyword.text) != site.npos || app.find(keyword.text) != app.npos) {
      return keyword.label;
    }
  }

  std::vector<std::string> lowered;
  lowered.reserve(words.size());
  for (const auto& w : words) lowered.push_back(ascii_lower(w));
  const Kind* best = nullptr;
  size_t best_count = 0;
  bool tie = false;
  for (const auto& kind : kinds()) {
    const auto count = static_cast<size_t>(std::count_if(
        kind.words.begin(), kind.words.end(),
        [&](std::string_view entry) { return said(entry, lowered); }));
    if (count > best_count) {
      best = &kind;
      best_count = count;
      tie = false;
    } else if (count != 0 && count == best_count) {
      tie = true;
    }
  }
  if (best != nullptr && best_count >= 2 && !tie) return best->label;

  for (const auto browser : kBrowserWords) {
    if (app.find(browser) != app.npos) return Label::Browsing;
  }
  return Label::Other;
}

}  // namespace vemlar::capture::label
