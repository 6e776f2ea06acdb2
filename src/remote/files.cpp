#include "remote/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "core/files.h"
#include "core/result.h"
#include "core/text.h"

namespace vemlar::remote::files {

namespace fs = std::filesystem;

struct PathSlot::Shared {
  std::mutex mutex;
  bool answered = false;
  bool dropped = false;
  std::optional<fs::path> path;
};

PathSlot::Sender::Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
PathSlot::Sender::Sender(Sender&&) noexcept = default;
PathSlot::Sender& PathSlot::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    // The answer this sender still owed can no longer come.
    Sender dropped(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

PathSlot::Sender::~Sender() {
  if (shared_ == nullptr) return;
  const std::lock_guard lock(shared_->mutex);
  shared_->dropped = true;
}

void PathSlot::Sender::send(std::optional<fs::path> path) {
  if (shared_ == nullptr) return;
  const std::lock_guard lock(shared_->mutex);
  if (shared_->answered) return;
  shared_->answered = true;
  shared_->path = std::move(path);
}

PathSlot::PathSlot() : shared_(std::make_shared<Shared>()) {}

PathSlot::Sender PathSlot::sender() { return Sender(shared_); }

PathSlot::Poll PathSlot::poll() {
  const std::lock_guard lock(shared_->mutex);
  if (shared_->answered) return {State::Answered, shared_->path};
  if (shared_->dropped) return {State::Closed, std::nullopt};
  return {};
}

struct RecordSlot::Shared {
  std::mutex mutex;
  std::optional<bool> recorded;
};

RecordSlot::Sender::Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
RecordSlot::Sender::Sender(Sender&&) noexcept = default;
RecordSlot::Sender& RecordSlot::Sender::operator=(Sender&& other) noexcept {
  if (this != &other) {
    Sender dropped(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

RecordSlot::Sender::~Sender() { send(false); }

void RecordSlot::Sender::send(bool recorded) {
  if (shared_ == nullptr) return;
  const std::lock_guard lock(shared_->mutex);
  if (!shared_->recorded) shared_->recorded = recorded;
}

RecordSlot::RecordSlot() : shared_(std::make_shared<Shared>()) {}

RecordSlot::Sender RecordSlot::sender() { return Sender(shared_); }

std::optional<bool> RecordSlot::poll() {
  const std::lock_guard lock(shared_->mutex);
  return shared_->recorded;
}

// A transfer waiting for the organisation's record.
struct Files::Pending {
  Direction direction;
  std::string name;
  uint64_t size = 0;
  core::UniqueFd file;  // The file to send.
  RecordSlot slot;
  bool abandoned = false;  // Ended meanwhile: the answer only frees the way for the next.
};

struct Files::Incoming {
  std::string name;
  core::UniqueFd folder;  // The transfers folder; the part file and the final name are in it.
  std::string part;
  uint64_t size = 0;
  uint64_t received = 0;
  uint64_t acknowledged = 0;
  core::UniqueFd file;
};

struct Files::Outgoing {
  std::optional<std::vector<uint8_t>> pending;  // A data message the channel has not taken yet.
  uint64_t size = 0;
  uint64_t sent = 0;
  uint64_t acknowledged = 0;
  core::UniqueFd file;

  // The viewer may claim more than was sent; that counts as nothing outstanding, not as a wrap.
  [[nodiscard]] uint64_t unacknowledged() const {
    return sent > acknowledged ? sent - acknowledged : 0;
  }
};

namespace {

constexpr std::string_view kOneAtATime = "One file at a time";
constexpr std::string_view kTooLarge = "Files up to 500 MB";
constexpr std::string_view kNoDownloads = "This computer has no Downloads folder";
constexpr std::string_view kNotRecorded =
    "The transfer could not be recorded, so it was not started";
constexpr std::string_view kCannotCreate = "It could not be saved in Downloads/Vemlar transfers";
constexpr std::string_view kCannotSave = "It could not be saved";
constexpr std::string_view kNothingPicked = "No file was picked";
constexpr std::string_view kCannotRead = "The file could not be read";

constexpr int kMaxSuffix = 9'999;
constexpr size_t kMaxNameBytes = 200;

wire::ToViewer cancel(std::string_view why) { return wire::to::Cancel{std::string(why)}; }

// A name that stays inside the folder it is looked up in.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

enum class FolderRefusal { CannotCreate, NotOurs };

// The transfers folder, made when missing. Downloads itself may be a link; the transfers folder
// must be a real folder of this user's, or a planted link would send the files anywhere.
core::Result<core::UniqueFd, FolderRefusal> open_transfers(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);  // 0777 before the umask.
  if (error) return tl::unexpected(FolderRefusal::CannotCreate);
  const core::UniqueFd parent(static_cast<int>(
      TEMP_FAILURE_RETRY(open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
  if (parent.get() < 0) return tl::unexpected(FolderRefusal::CannotCreate);
  const std::string leaf = folder.filename().string();
  if (mkdirat(parent.get(), leaf.c_str(), 0777) != 0 && errno != EEXIST) {
    return tl::unexpected(FolderRefusal::CannotCreate);
  }
  core::UniqueFd opened(static_cast<int>(TEMP_FAILURE_RETRY(
      openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))));
  if (opened.get() < 0) {
    // A link is refused; a plain file there blocks the folder from being made.
    struct stat there {};
    const bool link = fstatat(parent.get(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(there.st_mode);
    return tl::unexpected(link ? FolderRefusal::NotOurs : FolderRefusal::CannotCreate);
  }
  struct stat status {};
  if (fstat(opened.get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
    return tl::unexpected(FolderRefusal::NotOurs);
  }
  return opened;
}

// "name (i)" with the extension kept last: "report (1).pdf".
std::string numbered(std::string_view stem, std::string_view extension, int i) {
  return fmt::format("{} ({}){}", stem, i, extension);
}

// Splits at the last "." that is not the first character; the extension keeps its ".".
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// Never replaces what is there: EEXIST tells the caller to try another name.
bool rename_no_replace(int folder, const std::string& from, const std::string& to, int& error) {
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  if (error != EINVAL && error != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name just the same.
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
    error = errno;
    return false;
  }
  unlinkat(folder, from.c_str(), 0);
  return true;
}

bool write_fully(const core::UniqueFd& file, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(file.get(), bytes.data(), bytes.size()));
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return true;
}

bool read_fully(const core::UniqueFd& file, std::span<uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(file.get(), bytes.data(), bytes.size()));
    if (count <= 0) return false;  // An early end counts as a failed read.
    bytes = bytes.subspan(static_cast<size_t>(count));
  }
  return true;
}

// Invisible and direction marks go too: "evil\u202Etxt.sh" would otherwise show as "evilhs.txt".
bool removed_character(char32_t c) {
  constexpr std::u32string_view kForbidden = U"\"*:<>?|";
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || kForbidden.contains(c) ||
         core::is_invisible_mark(c);
}

bool reserved_device_name(std::string_view name) {
  std::string first(name.substr(0, name.find('.')));
  for (char& c : first) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (first == "CON" || first == "PRN" || first == "AUX" || first == "NUL") return true;
  return first.size() == 4 && (first.starts_with("COM") || first.starts_with("LPT")) &&
         first[3] >= '0' && first[3] <= '9';
}

}  // namespace

std::string safe_name(std::string_view text) {
  if (const size_t slash = text.find_last_of("/\\"); slash != std::string_view::npos) {
    text.remove_prefix(slash + 1);
  }

  std::string kept;
  kept.reserve(text.size());
  while (!text.empty()) {
    std::string_view rest = text;
    const char32_t c = core::pop_scalar(rest);
    const std::string_view bytes = text.substr(0, text.size() - rest.size());
    text = rest;
    if (removed_character(c)) continue;
    // A broken sequence is kept as U+FFFD, so that the name is always valid UTF-8.
    kept += c == core::kReplacementCharacter ? std::string_view("\xEF\xBF\xBD") : bytes;
  }

  std::string_view name = core::trim(kept);
  while (name.starts_with('.')) name.remove_prefix(1);
  while (name.ends_with('.') || name.ends_with(' ')) name.remove_suffix(1);

  std::string_view whole = name;
  size_t length = 0;
  while (!whole.empty()) {
    std::string_view rest = whole;
    core::pop_scalar(rest);
    const size_t next = length + (whole.size() - rest.size());
    if (next > kMaxNameBytes) break;
    length = next;
    whole = rest;
  }
  std::string result(name.substr(0, length));

  if (result.empty()) return "file";
  if (reserved_device_name(result)) result = "_" + result;
  return result;
}

Files::Files(Setup setup) : setup_(std::move(setup)) {}

Files::~Files() { end(); }

bool Files::busy() const {
  return pick_.has_value() || incoming_ != nullptr || outgoing_ != nullptr || pending_ != nullptr;
}

bool Files::recording() const { return pending_ != nullptr; }

bool Files::can_send() const {
  if (outgoing_ == nullptr) return false;
  if (outgoing_->pending) return true;
  return outgoing_->sent < outgoing_->size && outgoing_->unacknowledged() <= kSendWindow;
}

void Files::end() {
  if (incoming_ != nullptr) {
    const std::unique_ptr<Incoming> in = std::move(incoming_);
    in->file = core::UniqueFd();  // Closed first.
    unlinkat(in->folder.get(), in->part.c_str(), 0);
  }
  outgoing_.reset();
  pick_.reset();
  // The record stays in flight until answered, so that a viewer cannot have many asked at once.
  if (pending_ != nullptr) {
    pending_->abandoned = true;
    pending_->file = core::UniqueFd();
  }
}

std::vector<wire::ToViewer> Files::handle(const wire::FromViewer& message) {
  std::vector<wire::ToViewer> out;
  if (const auto* file = std::get_if<wire::from::File>(&message)) {
    receive(*file, out);
  } else if (std::holds_alternative<wire::from::Pick>(message)) {
    if (busy()) {
      out.push_back(cancel(kOneAtATime));
    } else {
      pick_.emplace();
      PathSlot::Sender sender = pick_->sender();
      // Without a picker the sender goes unsent at once, which reads as nothing picked.
      if (setup_.pick) setup_.pick(std::move(sender));
    }
  } else if (const auto* got = std::get_if<wire::from::Got>(&message)) {
    if (outgoing_ != nullptr) {
      outgoing_->acknowledged =
          std::max(outgoing_->acknowledged, std::min(got->n, outgoing_->size));
      if (outgoing_->acknowledged >= outgoing_->size) outgoing_.reset();
    }
  } else if (std::holds_alternative<wire::from::Cancel>(message)) {
    end();
  } else if (const auto* data = std::get_if<wire::from::Data>(&message)) {
    write(data->bytes, out);
  }
  return out;
}

void Files::receive(const wire::from::File& offer, std::vector<wire::ToViewer>& out) {
  if (busy()) return out.push_back(cancel(kOneAtATime));
  if (offer.size > kMaxSize) return out.push_back(cancel(kTooLarge));
  if (!setup_.folder) return out.push_back(cancel(kNoDownloads));
  ask_record(Direction::ToComputer, safe_name(offer.name), offer.size, core::UniqueFd(), out);
}

void Files::ask_record(Direction direction, std::string name, uint64_t size, core::UniqueFd file,
                       std::vector<wire::ToViewer>& out) {
  if (!setup_.record || records_ >= kMaxRecords) return out.push_back(cancel(kNotRecorded));
  ++records_;
  pending_ = std::make_unique<Pending>();
  pending_->direction = direction;
  pending_->name = std::move(name);
  pending_->size = size;
  pending_->file = std::move(file);
  setup_.record(direction, pending_->name, size, pending_->slot.sender());
  settle(out);  // A record answered at once goes on at once.
}

void Files::settle(std::vector<wire::ToViewer>& out) {
  if (pending_ == nullptr) return;
  const std::optional<bool> recorded = pending_->slot.poll();
  if (!recorded) return;
  const std::unique_ptr<Pending> pending = std::move(pending_);
  if (pending->abandoned) return;
  if (!*recorded) return out.push_back(cancel(kNotRecorded));
  if (pending->direction == Direction::ToComputer) {
    return open_incoming(std::move(pending->name), pending->size, out);
  }
  out.push_back(wire::to::File{pending->name, pending->size});
  if (pending->size == 0) return;
  outgoing_ = std::make_unique<Outgoing>();
  outgoing_->size = pending->size;
  outgoing_->file = std::move(pending->file);
}

void Files::open_incoming(std::string name, uint64_t size, std::vector<wire::ToViewer>& out) {
  auto folder = open_transfers(*setup_.folder);
  if (!folder) {
    return out.push_back(
        cancel(folder.error() == FolderRefusal::NotOurs ? kCannotSave : kCannotCreate));
  }

  // The first part name nobody holds, claimed by creating it, so that nothing there is replaced.
  core::UniqueFd file;
  std::string part;
  for (int i = 0; i <= kMaxSuffix && file.get() < 0; ++i) {
    std::string candidate = i == 0 ? name + ".part" : numbered(name, ".part", i);
    if (!is_plain_name(candidate)) break;
    const int fd = static_cast<int>(
        TEMP_FAILURE_RETRY(openat(folder->get(), candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)));
    if (fd >= 0) {
      file = core::UniqueFd(fd);
      part = std::move(candidate);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (file.get() < 0) return out.push_back(cancel(kCannotCreate));

  incoming_ = std::make_unique<Incoming>();
  incoming_->name = std::move(name);
  incoming_->folder = std::move(*folder);
  incoming_->part = std::move(part);
  incoming_->size = size;
  incoming_->file = std::move(file);
  out.push_back(wire::to::Go{});
  if (size == 0) finish(out);
}

void Files::write(std::span<const uint8_t> bytes, std::vector<wire::ToViewer>& out) {
  if (incoming_ == nullptr) return;
  Incoming& in = *incoming_;
  if (bytes.size() > in.size - in.received || !write_fully(in.file, bytes)) {
    end();
    return out.push_back(cancel(kCannotSave));
  }
  in.received += bytes.size();
  if (in.received >= in.size) return finish(out);
  if (in.received - in.acknowledged >= kAckEvery) {
    in.acknowledged = in.received;
    out.push_back(wire::to::Got{in.received});
  }
}

void Files::finish(std::vector<wire::ToViewer>& out) {
  const std::unique_ptr<Incoming> in = std::move(incoming_);
  const bool flushed = TEMP_FAILURE_RETRY(fsync(in->file.get())) == 0;
  const bool closed = close(in->file.release()) == 0;

  std::optional<std::string> saved;
  if (flushed && closed) {
    const auto [stem, extension] = split_extension(in->name);
    for (int i = 0; i <= kMaxSuffix; ++i) {
      const std::string candidate = i == 0 ? in->name : numbered(stem, extension, i);
      if (!is_plain_name(candidate)) break;
      int error = 0;
      if (rename_no_replace(in->folder.get(), in->part, candidate, error)) {
        saved = candidate;
        break;
      }
      if (error != EEXIST) break;
    }
  }
  if (!saved) {
    // Every name taken fails like any other rename: a half-stored file is never left behind.
    unlinkat(in->folder.get(), in->part.c_str(), 0);
    return out.push_back(cancel(kCannotSave));
  }
  out.push_back(wire::to::Got{in->size});
  out.push_back(wire::to::Saved{std::move(*saved)});
}

std::vector<wire::ToViewer> Files::pump(const std::function<bool(std::vector<uint8_t>)>& send) {
  std::vector<wire::ToViewer> out;
  // An announcement that an answer lets out goes with this call's answers, before its data.
  const bool was_recording = pending_ != nullptr;
  settle(out);
  if (was_recording) return out;
  if (pick_) {
    PathSlot::Poll answer = pick_->poll();
    if (answer.state == PathSlot::State::Waiting) return out;
    pick_.reset();
    if (!answer.path) {
      out.push_back(cancel(kNothingPicked));
      return out;
    }
    // The announcement goes out with this call's answers; its data follow on the next pass.
    announce(*answer.path, out);
    return out;
  }

  while (outgoing_ != nullptr) {
    Outgoing& o = *outgoing_;
    if (o.pending) {
      if (!send(*o.pending)) break;
      o.pending.reset();
      continue;
    }
    if (o.sent >= o.size || o.unacknowledged() > kSendWindow) break;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(o.size - o.sent, wire::kMaxData));
    // The file-data message: 0x00, then the piece read straight into place.
    std::vector<uint8_t> message(1 + count);
    if (!read_fully(o.file, std::span(message).subspan(1))) {
      outgoing_.reset();
      out.push_back(cancel(kCannotRead));
      break;
    }
    o.sent += count;
    o.pending = std::move(message);
  }
  return out;
}

void Files::announce(const fs::path& path, std::vector<wire::ToViewer>& out) {
  // Not waiting on a pipe's writer: only a plain file has a length to announce.
  const int fd =
      static_cast<int>(TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
  if (fd < 0) return out.push_back(cancel(kCannotRead));
  core::UniqueFd file(fd);
  // A length that cannot be read is no reason to announce an empty file.
  struct stat status {};
  if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return out.push_back(cancel(kCannotRead));
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size > kMaxSize) return out.push_back(cancel(kTooLarge));

  const std::string name =
      safe_name(path.has_filename() ? core::to_valid_utf8(path.filename().string()) : "");
  ask_record(Direction::FromComputer, name, size, std::move(file), out);
}

}  // namespace vemlar::remote::files
