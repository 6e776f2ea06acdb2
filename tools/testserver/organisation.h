#pragma once

#include <cstdint>

#include "core/clock.h"
#include "testserver/app_lock.h"
#include "testserver/consent.h"
#include "testserver/day.h"
#include "testserver/devices.h"
#include "testserver/diagnostics.h"
#include "testserver/enrolment.h"
#include "testserver/intake.h"
#include "testserver/link.h"
#include "testserver/offline_time.h"

#include "testserver/live.h"
#include "testserver/reminders.h"
#include "testserver/server.h"

namespace vemlar::testserver {

// The organisation server for development and tests. Each group of endpoints is a member that adds
// its routes when it is made and lets tests see and set what it knows.
struct Organisation {
  explicit Organisation(const core::Clock& clock = core::system_clock(), uint16_t port = 0)
      : server(clock, port) {}
  // The handlers refer to members that go before the server does.
  ~Organisation() { server.refuse_connections(); }

  Server server;
  Devices devices{server};
  Intake intake{server.clock(), devices};
  Enrolment enrolment{server, devices};
  Diagnostics diagnostics{devices};
  AppLock app_lock{devices};
  Day day{server.clock(), devices, intake};
  OfflineTime offline_time{devices};
  Reminders reminders{devices};
  Link link{server, devices};
  Consent consent{devices, enrolment};
  Live live{server.clock(), devices};
  Recording recording{devices};
  LiveRtc live_rtc{server.clock(), devices};
};

}  // namespace vemlar::testserver
