#include "live/input.h"

#include <exception>
#include <utility>

#include "platform/remote_desk.h"
#include "remote/input.h"
#include "remote/rtc_channel.h"
#include "remote/session.h"
#include "upload/client.h"

namespace vemlar::live {
namespace {

class Remote final : public RemoteInput {
 public:
  explicit Remote(std::unique_ptr<remote::session::Input> input) : input_(std::move(input)) {}

  std::optional<Ended> ended() override {
    const std::optional<remote::session::Ended> ended = input_->ended();
    if (!ended) return std::nullopt;
    return *ended == remote::session::Ended::Bye ? Ended::ViewerLeft : Ended::Refused;
  }
  void stop() override { input_->stop(); }
  uint64_t untyped() override { return input_->untyped(); }

 private:
  std::unique_ptr<remote::session::Input> input_;
};

const char* direction_word(remote::files::Direction direction) {
  return direction == remote::files::Direction::ToComputer ? "to_computer" : "from_computer";
}

core::Task<bool> record_transfer(core::AsyncRuntime& async, const std::string& api_base,
                                 const upload::DeviceCredential& credential,
                                 const std::string& view_id, json::Value record,
                                 std::optional<core::Millis> limit) {
  auto made = upload::DeviceClient::create(async, api_base, credential);
  if (!made) co_return false;
  upload::DeviceClient client = std::move(*made);
  if (limit) client.set_deadline(async.clock().steady_ms() + limit->count());
  const upload::Result<bool> stored = co_await client.live_transfer(view_id, std::move(record));
  co_return stored.value_or(false);
}

core::Task<> record_and_answer(core::AsyncRuntime& async, std::string api_base,
                               upload::DeviceCredential credential, std::string view_id,
                               json::Value record, std::optional<core::Millis> limit,
                               remote::files::RecordSlot::Sender answer) {
  const bool stored =
      co_await record_transfer(async, api_base, credential, view_id, std::move(record), limit);
  answer.send(stored);
}

}  // namespace

std::optional<std::vector<remote::control::Area>> areas_of(
    const std::vector<pipeline::DisplayShape>& shapes) {
  std::vector<remote::control::Area> areas;
  for (const pipeline::DisplayShape& shape : shapes) {
    if (!shape.bounds) return std::nullopt;
    areas.push_back({.x = shape.bounds->x,
                     .y = shape.bounds->y,
                     .width = shape.bounds->width,
                     .height = shape.bounds->height});
  }
  return areas;
}

TransferRecorder transfer_recorder(runtime::Application& app, std::string api_base,
                                   upload::DeviceCredential credential, std::string view_id,
                                   std::optional<core::Millis> limit) {
  return [&app, api_base = std::move(api_base), credential = std::move(credential),
          view_id = std::move(view_id),
          limit](remote::files::Direction direction, const std::string& name, uint64_t size,
                 remote::files::RecordSlot::Sender answer) {
    json::Value record = json::Value::object();
    record["direction"] = direction_word(direction);
    record["name"] = name;
    record["size"] = size;
    try {
      app.async.spawn(record_and_answer(app.async, api_base, credential, view_id, std::move(record),
                                        limit, std::move(answer)));
    } catch (const std::exception&) {
      // The runtime is going down with the agent: the answer, unsent, reads as not recorded.
    }
  };
}

std::unique_ptr<RemoteInput> start_input(runtime::Application& app, const Ctx& ctx,
                                         std::string view_id, ControlChannel channel,
                                         const std::vector<pipeline::DisplayShape>& shapes) {
  std::optional<std::vector<remote::control::Area>> areas = areas_of(shapes);
  // Dropping the channel here wipes its keys.
  if (!areas) return nullptr;
  const platform::RemoteDesk desk =
      app.state<platform::RemoteDesk>().value_or(platform::RemoteDesk{});

  remote::files::Setup files;
  if (desk.downloads) {
    if (std::optional<std::filesystem::path> downloads = desk.downloads()) {
      files.folder = *downloads / kTransfersFolder;
    }
  }
  files.record = transfer_recorder(app, ctx.api_base, ctx.credential, std::move(view_id));
  files.pick = [pick_file = desk.pick_file](remote::files::PathSlot::Sender sender) {
    // Without a picker the sender goes unanswered, which reads as nothing picked.
    if (!pick_file) return;
    auto answer = std::make_shared<remote::files::PathSlot::Sender>(std::move(sender));
    pick_file(
        [answer](std::optional<std::filesystem::path> path) { answer->send(std::move(path)); });
  };

  remote::session::Start start{
      .channel = std::make_shared<remote::session::ControlChannel>(std::move(channel.control)),
      .keys = std::move(channel.keys),
      .areas = std::move(*areas),
      .clipboard = desk.clipboard,
      .files = std::move(files),
      .clock = &app.clock};
  if (desk.poster) {
    start.poster = [make = desk.poster]() -> std::unique_ptr<remote::Post> {
      std::unique_ptr<platform::InputPoster> poster = make();
      if (!poster) return nullptr;
      return std::make_unique<remote::input::Poster>(std::move(poster));
    };
  }
  return std::make_unique<Remote>(remote::session::Input::start(std::move(start)));
}

}  // namespace vemlar::live
