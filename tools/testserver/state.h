#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "testserver/organisation.h"

namespace vemlar::testserver {

// What the server keeps across its restarts, so that the computers enrolled with it stay enrolled:
// each computer's credential, its person's slot and its consent. One file in the state folder,
// replaced whole at each change.
class StateFile {
 public:
  explicit StateFile(const std::filesystem::path& folder);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Into an organisation that knows no computer yet. No file is nothing to restore.
  [[nodiscard]] core::Result<void, std::string> load(Organisation& org) const;
  [[nodiscard]] core::Result<void, std::string> save(Organisation& org) const;
  // For a fresh start.
  void forget() const;

  // Whether the answer to `request` has changed what the file keeps.
  [[nodiscard]] static bool changed_by(const Request& request, const Response& response);

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace vemlar::testserver
