#include <gtest/gtest.h>

#include "pipeline/label.h"

namespace vemlar::capture::label {
namespace {

using Text = std::optional<std::string>;

TEST(PickTest, Table) {
  const struct {
    const char* what;
    Text app;
    Text host;
    std::vector<std::string> words;
    Label label;
  } cases[] = {
      {"keyword in the app", "Microsoft Excel", std::nullopt, {"inbox", "reply"}, Label::Spreadsheet},
      {"earlier row wins", "Pages", "zoom.example", {}, Label::Document},
      {"keyword before browser", "Google Chrome", "meet.google.com", {}, Label::Meeting},
      {"host in capitals", std::nullopt, "GitHub.com", {}, Label::Code},
      {"app in another script's case", "\u0421LACK Slack", std::nullopt, {}, Label::Chat},
      {"words in any case", "Finder", std::nullopt, {"Inbox", "REPLY", "Sent"}, Label::Email},
      {"each entry once", "Finder", std::nullopt, {"inbox", "inbox", "inbox"}, Label::Other},
      {"a tie decides nothing", "Firefox ESR", std::nullopt, {"mute", "camera", "message", "online"},
       Label::Browsing},
      {"a tie, no browser", "Finder", std::nullopt, {"mute", "camera", "message", "online"},
       Label::Other},
      {"more beats fewer", "Finder", std::nullopt,
       {"inbox", "sent", "typing", "online", "message"}, Label::Chat},
      {"a greater count clears the tie", "Finder", std::nullopt,
       {"inbox", "sent", "reply", "mute", "camera", "leave", "typing", "online", "message",
        "channels"},
       Label::Chat},
      {"one entry never decides", "Finder", std::nullopt, {"sudo"}, Label::Other},
      {"two words as one entry", "Finder", std::nullopt, {"share", "screen", "mute"},
       Label::Meeting},
      {"not when apart", "Finder", std::nullopt, {"share", "the", "screen", "mute"}, Label::Other},
      {"browser word anywhere", "Archive Utility", std::nullopt, {}, Label::Browsing},
      {"nothing at all", std::nullopt, std::nullopt, {}, Label::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.app, c.host, c.words), c.label) << c.what;
}

TEST(PickTest, WordsAndWireNames) {
  EXPECT_EQ(words_of({" Inbox\treply ", "", "Sent\u00a0x"}),
            (std::vector<std::string>{"Inbox", "reply", "Sent", "x"}));
  for (uint8_t i = 0; i < 12; ++i) {
    const auto label = static_cast<Label>(i);
    EXPECT_EQ(from_wire(word(label)), label);
  }
  EXPECT_EQ(from_wire("email"), Label::Email);
  EXPECT_EQ(from_wire("Email"), std::nullopt);
  EXPECT_EQ(from_wire("e-mail"), std::nullopt);
}

}  // namespace
}  // namespace vemlar::capture::label
