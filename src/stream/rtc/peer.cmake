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

vemlar_library(vemlar_rtc_peer
  SOURCES
    rtc/ice.cpp
    rtc/peer.cpp
  DEPS vemlar_rtc_media vemlar_rtc_stun fmt::fmt)

vemlar_test(rtc_peer_test
  SOURCES
    rtc/ice_test.cpp
    rtc/peer_test.cpp
  DEPS vemlar_rtc_peer)

# The handle of the RTC thread's commands and messages, also part of the video session's seam.
vemlar_library(vemlar_rtc_control
  SOURCES rtc/control.cpp
  DEPS vemlar_core)

# The offer, the viewer's answer and the RTC thread.
vemlar_library(vemlar_rtc
  SOURCES rtc/rtc.cpp
  DEPS vemlar_rtc_peer vemlar_rtc_net vemlar_rtc_control vemlar_video_session)

vemlar_test(rtc_thread_test
  SOURCES rtc/rtc_test.cpp
  DEPS vemlar_rtc)
