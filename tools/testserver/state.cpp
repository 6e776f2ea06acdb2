#include "testserver/state.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"

namespace vemlar::testserver {
namespace {

constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

struct KeptComputer {
  core::Uuid device_id;
  std::string email;
  int64_t org_id = 0;
  std::string hostname;
  std::string platform;
  std::vector<std::string> accepted_scopes;

  static constexpr auto json_record() {
    return json::record(json::field("deviceId", &KeptComputer::device_id),
                        json::field("email", &KeptComputer::email),
                        json::field("orgId", &KeptComputer::org_id),
                        json::field("hostname", &KeptComputer::hostname),
                        json::field("platform", &KeptComputer::platform),
                        json::field("acceptedScopes", &KeptComputer::accepted_scopes));
  }
};

struct KeptPending {
  std::string scope;
  std::string label;

  static constexpr auto json_record() {
    return json::record(json::field("scope", &KeptPending::scope),
                        json::field("label", &KeptPending::label));
  }
};

struct KeptConsent {
  core::Uuid device_id;
  std::vector<std::string> granted;
  std::vector<KeptPending> pending;
  std::string notice_version;
  std::string basis;
  std::optional<bool> read;

  static constexpr auto json_record() {
    return json::record(json::field("deviceId", &KeptConsent::device_id),
                        json::field("granted", &KeptConsent::granted),
                        json::field("pending", &KeptConsent::pending),
                        json::field("noticeVersion", &KeptConsent::notice_version),
                        json::field("basis", &KeptConsent::basis),
                        json::field("read", &KeptConsent::read));
  }
};

struct Kept {
  std::vector<Devices::Kept> devices;
  std::vector<KeptComputer> computers;
  std::vector<KeptConsent> consent;

  static constexpr auto json_record() {
    return json::record(json::field("devices", &Kept::devices),
                        json::field("computers", &Kept::computers),
                        json::field("consent", &Kept::consent));
  }
};

}  // namespace

StateFile::StateFile(const std::filesystem::path& folder)
    : folder_(folder), path_(folder / "state.json") {}

core::Result<void, std::string> StateFile::load(Organisation& org) const {
  const auto text = core::read_file(path_, kMaxFileBytes);
  if (!text && text.error() == std::errc::no_such_file_or_directory) return {};
  if (!text)
    return core::fail(fmt::format("cannot read {}: {}", path_.string(), text.error().message()));
  const auto kept = json::read<Kept>(*text);
  if (!kept) {
    return core::fail(fmt::format("{} is not a state this server wrote ({}); start with --forget",
                                  path_.string(), json::text(kept.error())));
  }
  for (const Devices::Kept& device : kept->devices) org.devices.restore(device);
  for (const KeptComputer& each : kept->computers) {
    org.enrolment.restore({each.device_id, each.email, each.org_id, each.hostname, each.platform,
                           each.accepted_scopes});
  }
  for (const KeptConsent& each : kept->consent) {
    Consent::State state{.granted = each.granted,
                         .notice_version = each.notice_version,
                         .basis = each.basis,
                         .read = each.read};
    for (const KeptPending& pending : each.pending) {
      state.pending.push_back({pending.scope, pending.label});
    }
    org.consent.set(each.device_id, std::move(state));
  }
  return {};
}

core::Result<void, std::string> StateFile::save(Organisation& org) const {
  Kept kept;
  kept.devices = org.devices.kept();
  for (const Enrolment::Computer& each : org.enrolment.computers()) {
    kept.computers.push_back({each.device_id, each.email, each.org_id, each.hostname, each.platform,
                              each.accepted_scopes});
  }
  for (const Devices::Kept& device : kept.devices) {
    const Consent::State state = org.consent.state(device.id);
    KeptConsent consent{device.id,   state.granted, {}, state.notice_version,
                        state.basis, state.read};
    for (const Consent::Pending& pending : state.pending) {
      consent.pending.push_back({pending.scope, pending.label});
    }
    kept.consent.push_back(std::move(consent));
  }
  // It names every computer and its person's address.
  if (const auto made = core::create_private_directory(folder_); !made) {
    return core::fail(fmt::format("cannot make {}: {}", folder_.string(), made.error().message()));
  }
  if (const auto written = core::write_file_atomically(path_, json::write(kept)); !written) {
    return core::fail(
        fmt::format("cannot write {}: {}", path_.string(), written.error().message()));
  }
  return {};
}

void StateFile::forget() const { core::discard_file(path_); }

bool StateFile::changed_by(const Request& request, const Response& response) {
  if (request.method != "POST" || response.status < 200 || response.status > 299) return false;
  return request.path == "/v1/enrol/confirm" || request.path == "/v1/devices/revoke" ||
         request.path == "/v1/devices/consent";
}

}  // namespace vemlar::testserver
