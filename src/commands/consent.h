#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/consent.h"
#include "runtime/command_registry.h"
#include "upload/notice.h"

namespace vemlar::commands {

// One row of the consent view.
struct ScopeView {
  std::string scope;
  bool granted = false;
  bool pending = false;
  std::optional<std::string> label;
  bool needs_screen_recording = false;

  static constexpr auto json_record() {
    return json::record(
               json::field("scope", &ScopeView::scope), json::field("granted", &ScopeView::granted),
               json::field("pending", &ScopeView::pending), json::field("label", &ScopeView::label),
               json::field("needsScreenRecording", &ScopeView::needs_screen_recording))
        .with_nulls();
  }
  bool operator==(const ScopeView&) const = default;
};

// What the windows show of consent.
struct ConsentView {
  std::vector<ScopeView> scopes;
  bool app_usage = false;
  bool told = false;  // The person is told of monitoring, on the basis of employment, not asked.
  std::optional<std::vector<std::string>> blurred;
  std::optional<std::string> notice_unread;

  static constexpr auto json_record() {
    return json::record(json::field("scopes", &ConsentView::scopes),
                        json::field("appUsage", &ConsentView::app_usage),
                        json::field("told", &ConsentView::told),
                        json::field("blurred", &ConsentView::blurred),
                        json::field("noticeUnread", &ConsentView::notice_unread))
        .with_nulls();
  }
  bool operator==(const ConsentView&) const = default;
};

// The eight scopes in their order, then every pending one that this agent does not know.
[[nodiscard]] ConsentView consent_view_of(const consent::ConsentGate& gate);

// The notice as the notice window shows it: without its basis.
struct NoticeView {
  std::string version;
  std::string text;
  std::optional<uint32_t> retention_days;
  std::optional<uint32_t> platform_days;
  std::optional<bool> read;
  std::optional<std::string> edition;
  std::optional<std::string> effective;
  std::vector<std::string> whats_new;

  [[nodiscard]] static NoticeView of(const enrol::Notice& notice);

  static constexpr auto json_record() {
    return json::record(
               json::field("version", &NoticeView::version), json::field("text", &NoticeView::text),
               json::field("retentionDays", &NoticeView::retention_days),
               json::field("platformDays", &NoticeView::platform_days),
               json::field("read", &NoticeView::read), json::field("edition", &NoticeView::edition),
               json::field("effective", &NoticeView::effective),
               json::field("whatsNew", &NoticeView::whats_new))
        .with_nulls();
  }
};

// Adds "consent_view", "notice_view", "acknowledge_notice", "change_consent" and "set_unattended".
void register_consent(runtime::CommandRegistry& registry);

}  // namespace vemlar::commands
