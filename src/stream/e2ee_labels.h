#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The fixed texts and bytes that this computer and the viewer's page share. The viewer's opener
// (tests/viewer/opener.mjs) carries the same values; change both together or not at all.
//
//   media key label                "vemlar media key v1:"                   20 bytes
//   media nonce-prefix label       "vemlar media prefix v1:"                23 bytes
//   to-computer key label          "vemlar control to computer key v1:"     34 bytes
//   to-computer nonce-prefix label "vemlar control to computer prefix v1:"  37 bytes
//   to-viewer key label            "vemlar control to viewer key v1:"       32 bytes
//   to-viewer nonce-prefix label   "vemlar control to viewer prefix v1:"    35 bytes
//   control AAD                    "vemlar control v1"                      17 bytes
//   picture header                 'V' 'P' 0x01 (two markers, version)       3 bytes
namespace vemlar::stream::e2ee::labels {

inline constexpr std::string_view kMediaKey = "vemlar media key v1:";
inline constexpr std::string_view kMediaPrefix = "vemlar media prefix v1:";
inline constexpr std::string_view kToComputerKey = "vemlar control to computer key v1:";
inline constexpr std::string_view kToComputerPrefix = "vemlar control to computer prefix v1:";
inline constexpr std::string_view kToViewerKey = "vemlar control to viewer key v1:";
inline constexpr std::string_view kToViewerPrefix = "vemlar control to viewer prefix v1:";
inline constexpr std::string_view kControlAad = "vemlar control v1";
inline constexpr std::array<uint8_t, 3> kPictureHeader = {'V', 'P', 0x01};

static_assert(kMediaKey.size() == 20 && kMediaPrefix.size() == 23);
static_assert(kToComputerKey.size() == 34 && kToComputerPrefix.size() == 37);
static_assert(kToViewerKey.size() == 32 && kToViewerPrefix.size() == 35);
static_assert(kControlAad.size() == 17);

}  // namespace vemlar::stream::e2ee::labels
