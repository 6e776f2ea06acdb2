#pragma once

#include "pipeline/pipeline.h"
#include "runtime/application.h"

namespace vemlar::runtime {

// Starts the capture loop on the application's queue, gate and session, with the camera that the
// application was given (none: no screenshots). It runs whether or not the computer is enrolled,
// and for as long as the agent does: it holds no credential, and it reads the gate again before
// every record, so a change of organisation needs no stop. It keeps an open idle stretch in the
// data folder's "idle.json" and offers the away card when a stretch ends.
void start_capture_loop(Application& app);

// Where the desktop asks the person before the screen may be recorded (a permission registered
// as std::shared_ptr<platform::ScreenPermission>): puts its question once the person has granted
// screenshots, and only when it has never been put. Looks every few seconds, for as long as the
// agent runs.
void ask_screen_permission_when_needed(Application& app);

// At an orderly exit, before the queue closes: stops the capture loop and waits, at most a few
// seconds, until it has queued its open usage block, activity window and idle stretch. Nothing is
// sent, so the exit waits for no network. Does nothing where the loop was not started.
void close_capture(Application& app);

}  // namespace vemlar::runtime
