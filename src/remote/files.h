#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/files.h"
#include "remote/wire.h"

// One file at a time either way over the control channel, each recorded with the organisation
// before a byte moves.
namespace vemlar::remote::files {

inline constexpr uint64_t kMaxSize = 500'000'000;
inline constexpr uint64_t kAckEvery = 262'144;
inline constexpr uint64_t kSendWindow = 1'048'575;  // Unacknowledged bytes before reading stops.
// Records a viewer may have the agent ask for in one session; later offers are refused.
inline constexpr int kMaxRecords = 100;

enum class Direction { ToComputer, FromComputer };

// The one answer of a file picker, handed from the main thread to the control thread, which
// only polls it.
class PathSlot {
 public:
  struct Shared;
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared);
    Sender(Sender&&) noexcept;
    Sender& operator=(Sender&&) noexcept;
    ~Sender();  // Unsent: the slot reads as closed.
    // Only the first call counts.
    void send(std::optional<std::filesystem::path> path);

   private:
    std::shared_ptr<Shared> shared_;
  };
  enum class State { Waiting, Answered, Closed };
  struct Poll {
    State state = State::Waiting;
    std::optional<std::filesystem::path> path;  // When answered: the pick, or nothing.
  };

  PathSlot();
  [[nodiscard]] Sender sender();  // Call once.
  [[nodiscard]] Poll poll();      // Never waits.

 private:
  std::shared_ptr<Shared> shared_;
};

// The organisation's answer to one transfer record, handed from whoever asked the server to the
// control thread, which only polls it.
class RecordSlot {
 public:
  struct Shared;
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared);
    Sender(Sender&&) noexcept;
    Sender& operator=(Sender&&) noexcept;
    ~Sender();  // Unsent: not recorded.
    // Only the first call counts.
    void send(bool recorded);

   private:
    std::shared_ptr<Shared> shared_;
  };

  RecordSlot();
  [[nodiscard]] Sender sender();             // Call once.
  [[nodiscard]] std::optional<bool> poll();  // Nothing while waiting; never waits.

 private:
  std::shared_ptr<Shared> shared_;
};

struct Setup {
  std::optional<std::filesystem::path> folder;  // Where received files go; none without Downloads.
  // Asks the organisation to record the transfer and returns at once; the answer comes through
  // the sender, true when recorded.
  std::function<void(Direction, const std::string& name, uint64_t size, RecordSlot::Sender)> record;
  // Shows the picker and answers through the sender later; returns at once.
  std::function<void(PathSlot::Sender)> pick;
};

class Files {
 public:
  explicit Files(Setup setup);
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files();  // Ends first.

  // Answers to "file", "pick", "got", "cancel" and file data; nothing for other messages.
  [[nodiscard]] std::vector<wire::ToViewer> handle(const wire::FromViewer& message);
  // Takes a pick's answer and queues outgoing data through `send` (plain message bytes; false
  // when the channel's queue refused them).
  [[nodiscard]] std::vector<wire::ToViewer> pump(
      const std::function<bool(std::vector<uint8_t>)>& send);
  // Stops everything: a part file is deleted, an outgoing file closed, a pick forgotten.
  void end();

  // Whether the control loop should come back within 2 ms: data is waiting to be queued, or can
  // be read within the send window.
  [[nodiscard]] bool can_send() const;
  // A pick, a record in flight, an incoming or an outgoing transfer.
  [[nodiscard]] bool busy() const;
  // A record is in flight: its answer is taken by the next `pump`.
  [[nodiscard]] bool recording() const;

 private:
  struct Incoming;
  struct Outgoing;
  struct Pending;
  void receive(const wire::from::File& offer, std::vector<wire::ToViewer>& out);
  void ask_record(Direction direction, std::string name, uint64_t size, core::UniqueFd file,
                  std::vector<wire::ToViewer>& out);
  void settle(std::vector<wire::ToViewer>& out);
  void open_incoming(std::string name, uint64_t size, std::vector<wire::ToViewer>& out);
  void write(std::span<const uint8_t> bytes, std::vector<wire::ToViewer>& out);
  void finish(std::vector<wire::ToViewer>& out);
  void announce(const std::filesystem::path& path, std::vector<wire::ToViewer>& out);
  Setup setup_;
  std::optional<PathSlot> pick_;
  std::unique_ptr<Incoming> incoming_;
  std::unique_ptr<Outgoing> outgoing_;
  std::unique_ptr<Pending> pending_;
  int records_ = 0;  // Asked for in this session.
};

// A file name fit for this computer.
[[nodiscard]] std::string safe_name(std::string_view text);

}  // namespace vemlar::remote::files
