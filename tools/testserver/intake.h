#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/uuid.h"
#include "testserver/arrival.h"
#include "testserver/devices.h"

namespace vemlar::testserver {

// Where the queued records arrive: "/v1/ingest", "/v1/blobs" and "/v1/packs". A body that breaks
// the protocol is answered 400; a single record that is unsound or too old is left out of the
// answer.
class Intake {
 public:
  struct Record {
    core::Uuid id;
    json::Value fields;  // The event, or the shot's entry in its pack's manifest.
    std::string picture = {};
    std::string thumbnail = {};
    core::Uuid device = {};  // The computer that sent it.
  };

  Intake(const core::Clock& clock, Devices& devices);

  // Will not take this record, however it comes.
  void refuse(const core::Uuid& id);
  // Each batch, blob and pack that is taken in.
  void report_to(ArrivalReporter reporter);
  // Loses the pictures whose events have not come, as a server that clears them away does: an
  // event that names one of them is then left out of the answer.
  void forget_blobs();

  // What was accepted, oldest first. A record that was sent twice is here twice.
  [[nodiscard]] std::vector<Record> records() const;
  [[nodiscard]] std::vector<core::Uuid> ids() const;
  void forget_records();

 private:
  struct Blob {
    core::Uuid event_id;
    std::string format;
    std::string picture;
  };

  Response take_blob(const Request& request, const Device& device);
  Response take_batch(const Request& request, const Device& device);
  Response take_pack(const Request& request, const Device& device);
  void report(const Arrival& arrival);
  // These need the lock.
  bool attach_blob(Record& record);
  bool accept(Record record);

  const core::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Blob> blobs_;  // By reference, until their event comes.
  std::set<core::Uuid> refused_;
  std::vector<Record> records_;
  ArrivalReporter reporter_;
};

}  // namespace vemlar::testserver
