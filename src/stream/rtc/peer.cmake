# Our own WebRTC peer: sans-I/O protocol pieces, the peer that joins them, and the RTC thread.
# Included from the folder above, so the paths start with rtc/.
pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
find_library(USRSCTP_LIBRARY usrsctp REQUIRED)
find_path(USRSCTP_INCLUDE_DIR usrsctp.h REQUIRED)

vemlar_library(vemlar_rtc_media
  SOURCES
    rtc/dtls.cpp
    rtc/rtp.cpp
    rtc/sctp.cpp
    rtc/sdp.cpp
    rtc/srtp.cpp
  DEPS vemlar_rtc_stun fmt::fmt
  PRIVATE_DEPS OpenSSL::SSL OpenSSL::Crypto PkgConfig::SRTP2 ${USRSCTP_LIBRARY})
target_include_directories(vemlar_rtc_media PRIVATE ${USRSCTP_INCLUDE_DIR})
target_compile_definitions(vemlar_rtc_media PRIVATE INET INET6)

vemlar_test(rtc_media_test
  SOURCES
    rtc/dtls_test.cpp
    rtc/rtp_test.cpp
    rtc/sdp_test.cpp
  DEPS vemlar_rtc_media)
if(TARGET rtc_media_test)
  target_compile_definitions(rtc_media_test PRIVATE
    VEMLAR_RTC_SEEDS="${CMAKE_CURRENT_SOURCE_DIR}/rtc")
endif()

vemlar_library(vemlar_rtc_peer
  SOURCES
    rtc/ice.cpp
    rtc/peer.cpp
  DEPS vemlar_rtc_media vemlar_rtc_stun vemlar_rtc_estimator fmt::fmt)

vemlar_test(rtc_peer_test
  SOURCES
    rtc/ice_test.cpp
    rtc/peer_test.cpp
  DEPS vemlar_rtc_peer)

# The handle of the RTC thread's commands and messages, also part of the video session's seam.
vemlar_library(vemlar_rtc_control
  SOURCES
    rtc/control.cpp
    rtc/frame_times.cpp
  DEPS vemlar_core)

# The offer, the viewer's answer and the RTC thread.
vemlar_library(vemlar_rtc
  SOURCES rtc/rtc.cpp
  DEPS vemlar_rtc_peer vemlar_rtc_net vemlar_rtc_relay vemlar_rtc_control vemlar_video_session)

vemlar_test(rtc_thread_test
  SOURCES rtc/rtc_test.cpp
  DEPS vemlar_rtc)

# Seeded with what Debian's chromium sent in the browser test. Named one by one: given a folder,
# libFuzzer would add its finds to the source tree.
file(GLOB rtcp_seeds CONFIGURE_DEPENDS rtc/rtcp_seeds/*.bin)
list(JOIN rtcp_seeds , rtcp_seeds)
file(GLOB sdp_seeds CONFIGURE_DEPENDS rtc/sdp_seeds/*.sdp)
list(JOIN sdp_seeds , sdp_seeds)
vemlar_fuzzer(rtcp_fuzzer
  SOURCES rtc/rtcp_fuzzer.cpp
  DEPS vemlar_rtc_media
  ARGS -max_len=1500 -seed_inputs=${rtcp_seeds})
vemlar_fuzzer(sdp_fuzzer
  SOURCES rtc/sdp_fuzzer.cpp
  DEPS vemlar_rtc_media
  ARGS -max_len=8192 -seed_inputs=${sdp_seeds})
vemlar_fuzzer(datagram_fuzzer
  SOURCES rtc/datagram_fuzzer.cpp
  DEPS vemlar_rtc_peer
  ARGS -max_len=2000 -seed_inputs=${rtcp_seeds})
