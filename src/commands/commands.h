#pragma once

#include <array>
#include <string_view>

#include "runtime/command_registry.h"

// The commands of the web windows: every name a page may call, and which of them this agent can
// carry out yet.
namespace vemlar::commands {

// Where a command's body is.
enum class Body : uint8_t {
  Here,          // Added by register_commands.
  Enrolment,     // Added by register_enrolment.
  Consent,       // Added by register_consent.
  AutoClocking,  // Automatic clocking and its cards.
  AppLock,       // The lock screen.
  WebFilter,     // The web-filter proxy.
};

struct Command {
  std::string_view name;
  Body body;
};

inline constexpr std::array<Command, 60> kCommandTable = {{
    {"clock_in", Body::Here},
    {"clock_out", Body::Here},
    {"pause", Body::Here},
    {"resume", Body::Here},
    {"session_state", Body::Here},
    {"clock_out_and_quit", Body::Here},
    {"quit_request", Body::Here},
    {"sign_out", Body::Here},
    {"lock_clock_out", Body::AppLock},
    {"lock_unlock_code", Body::AppLock},
    {"auto_clock_view", Body::AutoClocking},
    {"auto_clock_ack", Body::AutoClocking},
    {"away_view", Body::AutoClocking},
    {"away_answer", Body::AutoClocking},
    {"away_fit", Body::AutoClocking},
    {"away_close", Body::AutoClocking},
    {"after_shift_view", Body::AutoClocking},
    {"after_shift_answer", Body::AutoClocking},
    {"my_day", Body::Here},
    {"link_status", Body::Here},
    {"check_update_now", Body::Here},
    {"update_status", Body::Here},
    {"open_update", Body::Here},
    {"open_download_url", Body::Here},
    {"app_info", Body::Here},
    {"tray_view", Body::Here},
    {"tray_fit", Body::Here},
    {"close_tray_panel", Body::Here},
    {"set_clock_scale", Body::Here},
    {"set_clock_visible", Body::Here},
    {"set_tray_greeting", Body::Here},
    {"clock_zone", Body::Here},
    {"set_clock_offset", Body::Here},
    {"clock_alert", Body::Here},
    {"last_lock", Body::Here},
    {"restart_agent", Body::Here},
    {"set_autostart", Body::Here},
    {"autostart_enabled", Body::Here},
    {"consent_view", Body::Consent},
    {"notice_view", Body::Consent},
    {"acknowledge_notice", Body::Consent},
    {"change_consent", Body::Consent},
    {"unattended_view", Body::Here},
    {"set_unattended", Body::Consent},
    {"capture_blocked", Body::Here},
    {"screen_recording_status", Body::Here},
    {"recheck_screen_permission", Body::Here},
    {"request_screen_recording", Body::Here},
    {"open_screen_recording_settings", Body::Here},
    {"open_automation_settings", Body::Here},
    {"request_browser_access", Body::Here},
    {"open_dialog", Body::Here},
    {"blocking_status", Body::WebFilter},
    {"export_certificate", Body::WebFilter},
    {"enrolment_status", Body::Here},
    {"enrol_start", Body::Enrolment},
    {"enrol_verify", Body::Enrolment},
    {"enrol_confirm", Body::Enrolment},
    {"control_answer", Body::Here},
    {"control_stop", Body::Here},
}};

// Adds every command whose body is Body::Here.
void register_commands(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
