#include "live/recording.h"

#include <chrono>

#include "upload/client.h"

namespace vemlar::live {
namespace {

using namespace std::chrono_literals;

constexpr int kTries = 3;

core::Task<> upload_chunks(runtime::Application& app, upload::DeviceClient client,
                           std::string view_id, stream::record::ChunkReceiver chunks,
                           std::shared_ptr<std::atomic<bool>> failed, core::Notification done) {
  while (true) {
    std::optional<stream::record::Chunk> chunk =
        co_await app.async.blocking([&] { return chunks.receive(); });
    if (!chunk) break;
    if (failed->load()) continue;
    for (int n = 0; n < kTries; ++n) {
      const upload::Result<bool> stored =
          co_await client.live_record(view_id, chunk->screen, chunk->sequence, chunk->bytes);
      if (stored && *stored) break;
      const bool final = stored || stored.error().kind == upload::UploadError::Kind::CredentialRejected;
      if (final) {
        failed->store(true);
        break;
      }
      co_await core::sleep(app.clock, core::Millis(1000LL << n));
      if (n == kTries - 1) failed->store(true);
    }
  }
  done.latch();
}

}  // namespace

core::Notification spawn_uploader(runtime::Application& app, const Ctx& ctx, std::string view_id,
                                  stream::record::ChunkReceiver chunks,
                                  std::shared_ptr<std::atomic<bool>> failed) {
  core::Notification done;
  auto client = upload::DeviceClient::create(app.async, ctx.api_base, ctx.credential);
  if (!client) {
    // Dropping the receiver makes the recorder's next chunk fail too.
    failed->store(true);
    done.latch();
    return done;
  }
  app.async.spawn(upload_chunks(app, std::move(*client), std::move(view_id), std::move(chunks),
                                std::move(failed), done));
  return done;
}

}  // namespace vemlar::live
