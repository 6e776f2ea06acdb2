#include "consent/answer.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "core/identity.h"
#include "model/clockzone.h"
#include "upload/client.h"

namespace vemlar::core::json {

template <>
struct Codec<upload::PacksWire> {
  // All four limits or none.
  struct Wire {
    uint64_t max_bytes = 0;
    uint32_t max_shots = 0;
    uint32_t thumb_width = 0;
    uint64_t flush_seconds = 0;

    static constexpr auto json_record() {
      return record(field("maxBytes", &Wire::max_bytes), field("maxShots", &Wire::max_shots),
                    field("thumbWidth", &Wire::thumb_width),
                    field("flushSeconds", &Wire::flush_seconds))
          .or_array();
    }
  };

  static Result<upload::PacksWire> read(const Value& value) {
    return from_value<Wire>(value).map([](const Wire& wire) {
      return upload::PacksWire{wire.max_bytes, wire.max_shots, wire.thumb_width,
                               wire.flush_seconds};
    });
  }
};

}  // namespace vemlar::core::json

namespace vemlar::upload {
namespace {

// The members that hold JSON of no fixed shape, by key and by their place in the array form.
constexpr std::pair<std::string_view, size_t> kFreeForm[] = {
    {"policy", 8},   {"blur", 14},   {"attendance", 15}, {"remoteControl", 16}, {"lockMode", 17},
    {"appLock", 18}, {"breaks", 19}, {"clockZone", 20},  {"idle", 21}};

// The answer itself is the first level; nothing that is kept may lie deeper than this.
constexpr size_t kDeepestKept = 127;

bool is_marker(const json::Value& value) { return value.is_discarded(); }

bool holds_marker(const json::Value& value) {
  return is_marker(value) ||
         (value.is_structured() && std::any_of(value.begin(), value.end(), holds_marker));
}

size_t depth(const json::Value& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const json::Value& each : value) deepest = std::max(deepest, depth(each));
  return deepest + 1;
}

json::Value* free_member(json::Value& answer, std::string_view key, size_t place) {
  if (answer.is_array()) return place < answer.size() ? &answer[place] : nullptr;
  if (!answer.is_object()) return nullptr;
  const auto found = answer.find(key);
  return found == answer.end() ? nullptr : &*found;
}

json::Result<ConsentResponse> read_answer(std::string_view text) {
  // What the answer does not list is skipped however deep it goes; what it keeps has its bound.
  auto strict = json::parse(text, json::RepeatedKeys::FailWhenRead, json::DeepValues::FailWhenRead);
  if (!strict) return core::fail(strict.error());
  // A repeated key inside a free-form member keeps its last value, which only a second, lenient
  // parse still has. Known keys that repeat stay marked, and fail below.
  const bool lenient_needed = std::any_of(std::begin(kFreeForm), std::end(kFreeForm), [&](auto m) {
    const json::Value* member = free_member(*strict, m.first, m.second);
    return member != nullptr && !is_marker(*member) && holds_marker(*member);
  });
  if (lenient_needed) {
    json::Value lenient =
        json::parse(text, json::RepeatedKeys::KeepLast, json::DeepValues::FailWhenRead).value();
    for (const auto& [key, place] : kFreeForm) {
      json::Value* member = free_member(*strict, key, place);
      if (member != nullptr && !is_marker(*member)) *member = *free_member(lenient, key, place);
    }
  }

  auto answer = json::from_value<ConsentResponse>(*strict);
  if (!answer) return answer;
  for (const auto* kept : {&answer->policy, &answer->blur, &answer->attendance,
                           &answer->remote_control, &answer->lock_mode, &answer->app_lock,
                           &answer->breaks, &answer->clock_zone, &answer->idle}) {
    if (*kept && depth(**kept) + 1 > kDeepestKept)
      return core::fail(json::Error{json::ErrorKind::TooDeep});
  }
  return answer;
}

bool holds(const std::vector<std::string>& list, std::string_view entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

}  // namespace

json::Result<ConsentResponse> ConsentResponse::from_text(std::string_view text) {
  return read_answer(text);
}

json::Result<ConsentResponse> ConsentResponse::from_bytes(std::string_view bytes) {
  return read_answer(bytes);
}

Result<ConsentRefresh> consent_refresh_from(ConsentResponse answer, const core::Clock& clock) {
  VEMLAR_TRY(check_api_version(answer.api_version));

  std::vector<std::string> granted;
  for (GrantedScopeWire& each : answer.granted) granted.push_back(std::move(each.scope));
  consent::ConsentGate gate = consent::ConsentGate::from_scopes(granted);
  for (PendingScopeWire& each : answer.pending_scopes) {
    gate.pending.push_back({std::move(each.scope), std::move(each.label)});
  }
  gate.app_usage = holds(answer.ingest_types, "activity.app.used");
  gate.idle_periods = holds(answer.ingest_types, "activity.idle.period") &&
                      holds(answer.ingest_types, "activity.idle.cut");
  if (answer.notice) {
    const bool employment = answer.notice->basis == "employment";
    gate.employment_basis = employment;
    if (employment && answer.notice->read == false) gate.notice_unread = answer.notice->version;
  }
  gate.screenshot_secs = answer.screenshot_seconds;
  gate.packs = answer.packs;
  gate.idle = idle::IdleSetting::from_wire(answer.idle);
  gate.blur = blur::BlurList::from_wire(answer.blur);
  if (answer.policy) gate.policy = json::write(*answer.policy);
  gate.control = consent::ControlOffer::from_wire(answer.remote_control);
  if (answer.lock && answer.lock->after_mins >= 5 && answer.lock->after_mins <= 60) {
    gate.lock_mins = answer.lock->after_mins;
  }
  gate.lock_mode_app = answer.lock_mode && answer.lock_mode->is_string() &&
                       answer.lock_mode->get_ref<const std::string&>() == "app";

  update::UpdateRequirement update = update::UpdateRequirement::evaluate(
      std::move(answer.min_agent_version), std::move(answer.latest_agent_version),
      std::move(answer.download_url));
  update.checked_at_ms = clock.wall_ms();

  return ConsentRefresh{.gate = std::move(gate),
                        .update = std::move(update),
                        .attendance = std::move(answer.attendance),
                        .app_lock = std::move(answer.app_lock),
                        .notice = std::move(answer.notice),
                        .notice_version = std::move(answer.notice_version),
                        .person_name = std::move(answer.person_name),
                        .clock_zone = clockzone::from_wire(answer.clock_zone)};
}

Result<ConsentRefresh> consent_refresh_from_body(std::string_view text, const core::Clock& clock) {
  auto answer = ConsentResponse::from_text(text);
  if (!answer) return fail(UploadError::Kind::KeptAnswer);
  return consent_refresh_from(std::move(*answer), clock);
}

std::string ConsentChangeRequest::body() const {
  const auto names = [](const std::vector<consent::ConsentScope>& scopes) {
    std::vector<std::string_view> out;
    for (const consent::ConsentScope scope : scopes) out.push_back(consent::wire_name(scope));
    return json::write(out);
  };
  std::string out = R"({"apiVersion":)" + json::write(std::string(core::kApiVersion));
  out += R"(,"noticeVersion":)" + json::write(notice_version);
  if (!grant.empty()) out += R"(,"grant":)" + names(grant);
  if (!withdraw.empty()) out += R"(,"withdraw":)" + names(withdraw);
  if (acknowledge) out += R"(,"acknowledge":true)";
  return out + "}";
}

}  // namespace vemlar::upload
