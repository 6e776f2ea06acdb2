#include "pipeline/label_read.h"

#include <gtest/gtest.h>

#include "pipeline/capture.h"
#include "platform/fake/fake_power_state.h"
#include "platform/fake/fake_text_reader.h"
#include "platform/linux/tesseract_reader.h"
#include "testing/text_picture.h"

namespace vemlar::capture::label {
namespace {

using platform::Thermal;

std::string some_jpeg() {
  Picture picture = Picture::blank(64, 40);
  std::fill(picture.pixels.begin(), picture.pixels.end(), 255);
  return jpeg(picture, 85).value();
}

TEST(LabelReadTest, PowerAndHeatSkipTheReading) {
  platform::FakePowerState power;
  platform::FakeTextReader reader;
  reader.lines = std::vector<std::string>{"Inbox  reply", "Sent"};
  const std::string jpeg = some_jpeg();

  EXPECT_EQ(read(jpeg, std::nullopt, std::nullopt, power, reader), Label::Email);
  EXPECT_EQ(reader.last_width, 64u);
  EXPECT_EQ(reader.last_height, 40u);
  power.heat = Thermal::Fair;
  EXPECT_EQ(read(jpeg, std::nullopt, std::nullopt, power, reader), Label::Email);
  EXPECT_EQ(reader.reads, 2);

  for (const Thermal hot : {Thermal::Serious, Thermal::Critical}) {
    power.heat = hot;
    EXPECT_EQ(read(jpeg, std::nullopt, std::nullopt, power, reader), std::nullopt);
  }
  power.heat = Thermal::Nominal;
  power.saving = true;
  EXPECT_EQ(read(jpeg, std::nullopt, std::nullopt, power, reader), std::nullopt);
  EXPECT_EQ(reader.reads, 2);
}

TEST(LabelReadTest, WhatCannotBeReadGetsNoLabel) {
  platform::FakePowerState power;
  platform::FakeTextReader reader;
  EXPECT_EQ(read("not a jpeg", "Excel", std::nullopt, power, reader), std::nullopt);
  EXPECT_EQ(read("", "Excel", std::nullopt, power, reader), std::nullopt);
  reader.lines.reset();
  EXPECT_EQ(read(some_jpeg(), "Excel", std::nullopt, power, reader), std::nullopt);
  reader.lines = std::vector<std::string>{};
  EXPECT_EQ(read(some_jpeg(), "Microsoft Excel", std::nullopt, power, reader), Label::Spreadsheet);
  EXPECT_EQ(read(some_jpeg(), std::nullopt, std::nullopt, power, reader), Label::Other);
}

}  // namespace
}  // namespace vemlar::capture::label

namespace vemlar::capture::label {
namespace {

// The whole road: a screen of text, encoded as a screenshot is, read by Tesseract.
TEST(LabelReadTest, RenderedScreensGetTheirLabels) {
  platform::FakePowerState power;
  platform::TesseractReader reader(2);
  const auto screen = [](const std::vector<std::string>& lines) {
    const auto text = test::render_text(800, 400, lines);
    return jpeg(Picture{text.width, text.height, text.rgba}, 85).value();
  };
  EXPECT_EQ(read(screen({"Inbox reply Sent"}), "Files", std::nullopt, power, reader), Label::Email);
  EXPECT_EQ(read(screen({"def function(x):", "    return import const"}), std::nullopt,
                 std::nullopt, power, reader),
            Label::Code);
  EXPECT_EQ(read(screen({"Quarterly results were good"}), "Firefox ESR", std::nullopt, power,
                 reader),
            Label::Browsing);
}

}  // namespace
}  // namespace vemlar::capture::label
