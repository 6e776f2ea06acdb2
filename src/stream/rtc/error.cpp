#include "stream/rtc/error.h"

#include <cerrno>

namespace vemlar::stream::rtc {

RtcError os_err() { return err(std::error_code(errno, std::system_category())); }

}  // namespace vemlar::stream::rtc
