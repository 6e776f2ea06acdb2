#pragma once

#include <string_view>

#include "runtime/application.h"

// The application's side of diagnostics. None of it does anything without a data directory.
namespace vemlar::runtime {

// The first step of the setup: checks how the previous run ended and arms the crash evidence.
void start_diagnostics(Application& app);

// The last step of the setup: adds a line about this start to the log, and prints it.
void write_diagnostics(Application& app);

void report_dormant(Application& app, std::string_view reason, std::string_view detail);

// Tells the next start that this run did not crash.
void note_clean_exit(Application& app);

}  // namespace vemlar::runtime
