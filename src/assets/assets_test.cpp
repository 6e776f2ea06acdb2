#include "assets/assets.h"

#include <map>
#include <regex>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/base64.h"
#include "core/json.h"

namespace vemlar::assets {
namespace {

using testing::HasSubstr;
using testing::Pair;

// The addresses that a page or a style sheet loads.
std::vector<std::string> references(const std::string& text) {
  static const std::regex kReference(R"re((?:src="|href="|url\()([^")]+))re");
  std::vector<std::string> found;
  for (std::sregex_iterator at(text.begin(), text.end(), kReference), end; at != end; ++at) {
    found.push_back((*at)[1]);
  }
  return found;
}

// Everything the page loads, directly or through its style sheet, by media type.
std::map<std::string_view, std::map<std::string, std::string>> loaded_by_page() {
  std::map<std::string_view, std::map<std::string, std::string>> loaded;
  std::vector<std::string> paths = references(serve("/index.html").bytes);
  for (size_t i = 0; i < paths.size(); ++i) {
    const Asset asset = serve(paths[i]);
    loaded[asset.media_type][paths[i]] = asset.bytes;
    if (asset.media_type != "text/css") continue;
    for (const std::string& path : references(asset.bytes)) paths.push_back(path);
  }
  return loaded;
}

// A reference to anything not embedded (the network, a data: address) would show as "text/html".
TEST(Assets, HoldEverythingThePageLoads) {
  const auto files = [](size_t count, const std::string& start) {
    return testing::AllOf(testing::SizeIs(count),
                          testing::Each(Pair(testing::_, testing::StartsWith(start))));
  };
  EXPECT_THAT(loaded_by_page(),
              testing::UnorderedElementsAre(
                  Pair("text/javascript", files(1, "")), Pair("text/css", files(1, "@font-face")),
                  Pair("font/woff2", files(6, "wOF2")), Pair("image/png", files(2, "\x89PNG")),
                  Pair("image/svg+xml", files(1, "<svg"))));
}

TEST(Assets, AnswerAnyOtherPathWithThePage) {
  const Asset page = serve("/index.html");
  EXPECT_THAT(page.bytes, HasSubstr("<title>Vemlar</title>"));
  for (const std::string_view path :
       {"", "/", "/assets/", "/icon.sv", "/icon.svg/", "/../../etc/passwd", "/\xff\xfe\xfd.svg"}) {
    const Asset asset = serve(path);
    EXPECT_EQ(asset.media_type, "text/html") << path;
    EXPECT_EQ(asset.bytes, page.bytes) << path;
  }
}

TEST(Assets, ScriptHashIsOfTheScriptAsServed) {
  const std::string script = loaded_by_page().at("text/javascript").begin()->second;
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const uint8_t*>(script.data()), script.size(),
         reinterpret_cast<uint8_t*>(digest.data()));
  EXPECT_EQ(script_hash(), "'sha256-" + core::base64_encode(digest) + "'");
}

// The desktop picks a file by the size that its folder names, and would scale a wrong one.
TEST(Assets, AppIconsAreSquarePngsOfTheSizeTheyClaim) {
  const auto be32 = [](std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
  };
  ASSERT_FALSE(app_icon_pngs().empty());
  int smaller = 0;
  for (const auto& [size, png] : app_icon_pngs()) {
    ASSERT_GT(png.size(), 24U);
    EXPECT_EQ(png.substr(0, 16), std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    EXPECT_EQ(be32(png, 16), static_cast<uint32_t>(size));
    EXPECT_EQ(be32(png, 20), static_cast<uint32_t>(size));
    EXPECT_GT(size, std::exchange(smaller, size));
  }
  EXPECT_THAT(std::string(app_icon_svg()), testing::StartsWith("<svg"));
}

// The shell loads an extension only from the folder named by the uuid that its metadata gives.
TEST(Assets, TheShellExtensionIsNamedAsItsMetadataSays) {
  std::map<std::string, std::string_view> files;
  for (const auto& [name, bytes] : front_window_extension()) files.emplace(name, bytes);
  ASSERT_EQ(files.size(), 2u);
  ASSERT_TRUE(files.contains("extension.js"));
  const auto metadata = json::parse(files.at("metadata.json"));
  ASSERT_TRUE(metadata) << files.at("metadata.json");
  EXPECT_EQ((*metadata)["uuid"], std::string(front_window_extension_uuid()));
  EXPECT_THAT(files.at("extension.js"), testing::HasSubstr("\"com.halvoco.vemlar.FrontWindow\""));
}

}  // namespace
}  // namespace vemlar::assets
