#include "platform/linux/portal_screen_cast.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/sandbox.h"

namespace vemlar::platform {
namespace {

using namespace std::chrono_literals;

// The desktop's side, answered by the test.
class FakePortal final : public CastPortal {
 public:
  struct Start {
    std::optional<std::string> token;
    std::function<void(CastAnswer)> answered;
    std::string session;
  };

  core::Result<std::string, std::string> start(const std::optional<std::string>& token,
                                               std::function<void(CastAnswer)> answered) override {
    std::lock_guard lock(mutex);
    if (unreachable) return core::fail(std::string("no portal"));
    const std::string session = "/session/" + std::to_string(starts.size());
    starts.push_back({token, std::move(answered), session});
    return session;
  }

  core::Result<int, std::string> open_remote(const std::string&) override {
    int ends[2];
    if (pipe(ends) != 0) return core::fail(std::string("no pipe"));
    ::close(ends[1]);
    return ends[0];
  }

  void close(const std::string& session) override {
    std::lock_guard lock(mutex);
    closed.push_back(session);
  }

  // Answers the last start, as the desktop would from its own thread.
  void answer(CastAnswer answer) {
    std::function<void(CastAnswer)> answered;
    {
      std::lock_guard lock(mutex);
      answered = starts.back().answered;
    }
    std::thread([&] { answered(std::move(answer)); }).join();
  }

  size_t start_count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }

  std::mutex mutex;
  std::vector<Start> starts;
  std::vector<std::string> closed;
  bool unreachable = false;
};

// Answers every restore at once, as the desktop does when the token still fits.
class QuickPortal final : public CastPortal {
 public:
  core::Result<std::string, std::string> start(const std::optional<std::string>& token,
                                               std::function<void(CastAnswer)> answered) override {
    ++starts;
    if (token) {
      answered({.response = 0,
                .streams = {{.node = 48, .bounds = {{0, 0}, {1920, 1080}}},
                            {.node = 49, .bounds = {{1920, 0}, {1280, 1024}}}},
                .restore_token = "next-" + std::to_string(starts)});
    }
    return "/session/" + std::to_string(starts);
  }
  core::Result<int, std::string> open_remote(const std::string&) override { return dup(0); }
  void close(const std::string& session) override { closed.push_back(session); }

  int starts = 0;
  std::vector<std::string> closed;
};

std::string stored(const test::TempDir& dir, const char* name) {
  return core::read_file(dir / name).value_or("<none>");
}

CastAnswer granted(std::string token) {
  return {.response = 0, .streams = {}, .restore_token = std::move(token)};
}

TEST(PortalCastSource, AsksOnceAndKeepsTheAnswerAcrossRestarts) {
  const test::TempDir dir;
  const auto portal = std::make_shared<FakePortal>();
  {
    const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);
    EXPECT_EQ(source->state(), ScreenPermit::NotAsked);
    EXPECT_FALSE(source->open()) << "nothing to restore";
    EXPECT_EQ(portal->start_count(), 0u);

    source->ask();
    source->ask();
    ASSERT_EQ(portal->start_count(), 1u) << "asked once";
    EXPECT_FALSE(portal->starts[0].token);
    EXPECT_EQ(source->state(), ScreenPermit::Waiting);
    EXPECT_FALSE(source->open()) << "the dialog is up";

    portal->answer(granted("token-1"));
    EXPECT_EQ(source->state(), ScreenPermit::Granted);
    EXPECT_EQ(portal->closed, std::vector<std::string>{"/session/0"}) << "nobody held that cast";
  }
  EXPECT_EQ(stored(dir, "screen-permission"), "granted\n");
  EXPECT_EQ(stored(dir, "screen-cast-token"), "token-1");
  struct stat status {};
  ASSERT_EQ(stat((dir / "screen-cast-token").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto again = std::make_shared<PortalCastSource>(dir.path(), portal);
  EXPECT_EQ(again->state(), ScreenPermit::Granted);
  again->ask();
  EXPECT_EQ(portal->start_count(), 1u) << "a grant is not asked for again";
}

TEST(PortalCastSource, OneCastServesEveryHolderAndEachStartReplacesTheToken) {
  const test::TempDir dir;
  ASSERT_TRUE(core::write_file_atomically(dir / "screen-permission", "granted\n"));
  ASSERT_TRUE(core::write_file_atomically(dir / "screen-cast-token", "first"));
  const auto portal = std::make_shared<QuickPortal>();
  const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);

  auto first = source->open();
  ASSERT_TRUE(first) << first.error();
  auto second = source->open();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(portal->starts, 1);
  ASSERT_EQ((*first)->streams().size(), 2u);
  EXPECT_EQ((*first)->streams()[1].bounds, (Rect{{1920, 0}, {1280, 1024}}));
  EXPECT_GE((*first)->pipewire_fd(), 0);
  EXPECT_EQ(stored(dir, "screen-cast-token"), "next-1");

  first->reset();
  EXPECT_TRUE(portal->closed.empty()) << "still held";
  second->reset();
  EXPECT_EQ(portal->closed, std::vector<std::string>{"/session/1"});

  ASSERT_TRUE(source->open());
  EXPECT_EQ(portal->starts, 2) << "a new cast once the last let go";
  EXPECT_EQ(stored(dir, "screen-cast-token"), "next-2");
}

TEST(PortalCastSource, ARefusalIsKeptUntilThePersonAsksAgain) {
  const test::TempDir dir;
  const auto portal = std::make_shared<FakePortal>();
  {
    const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);
    source->ask();
    portal->answer({.response = 1});
    EXPECT_EQ(source->state(), ScreenPermit::Refused);
  }
  const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);
  EXPECT_EQ(source->state(), ScreenPermit::Refused);
  source->ask();
  EXPECT_FALSE(source->open());
  EXPECT_EQ(portal->start_count(), 1u) << "never asked again by itself";

  source->ask_again();
  ASSERT_EQ(portal->start_count(), 2u);
  EXPECT_FALSE(portal->starts[1].token);
  EXPECT_EQ(source->state(), ScreenPermit::Waiting);
  source->ask_again();
  EXPECT_EQ(portal->start_count(), 2u) << "the dialog is up already";
  portal->answer(granted("t"));
  EXPECT_EQ(source->state(), ScreenPermit::Granted);
}

TEST(PortalCastSource, ARestoreThatWaitsOnThePersonFailsAndTakesTheAnswerLater) {
  const test::TempDir dir;
  ASSERT_TRUE(core::write_file_atomically(dir / "screen-permission", "granted\n"));
  ASSERT_TRUE(core::write_file_atomically(dir / "screen-cast-token", "old"));
  const auto portal = std::make_shared<FakePortal>();
  // The desktop never answers within this: its dialog is up.
  const auto source = std::make_shared<PortalCastSource>(dir.path(), portal, 1ms);

  EXPECT_FALSE(source->open());
  ASSERT_EQ(portal->start_count(), 1u);
  EXPECT_EQ(portal->starts[0].token, "old");
  EXPECT_EQ(source->state(), ScreenPermit::Waiting);
  EXPECT_EQ(stored(dir, "screen-permission"), "waiting\n");
  EXPECT_FALSE(source->open());
  source->ask();
  EXPECT_EQ(portal->start_count(), 1u) << "nothing asks while the answer is awaited";

  portal->answer(granted("new"));
  EXPECT_EQ(source->state(), ScreenPermit::Granted);
  EXPECT_EQ(stored(dir, "screen-cast-token"), "new");
  EXPECT_EQ(portal->closed, std::vector<std::string>{"/session/0"});
}

TEST(PortalCastSource, WaitingAcrossARestartAsksOnlyWhenThePersonDoes) {
  const test::TempDir dir;
  ASSERT_TRUE(core::write_file_atomically(dir / "screen-permission", "waiting\n"));
  const auto portal = std::make_shared<FakePortal>();
  const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);
  EXPECT_EQ(source->state(), ScreenPermit::Waiting);
  source->ask();
  EXPECT_EQ(portal->start_count(), 0u);
  source->ask_again();
  EXPECT_EQ(portal->start_count(), 1u);
}

TEST(PortalCastSource, AFailedQuestionIsNotRepeatedByItself) {
  const test::TempDir dir;
  const auto portal = std::make_shared<FakePortal>();
  const auto source = std::make_shared<PortalCastSource>(dir.path(), portal);

  portal->unreachable = true;
  source->ask();
  EXPECT_EQ(source->state(), ScreenPermit::NotAsked);
  portal->unreachable = false;
  source->ask();
  EXPECT_EQ(portal->start_count(), 0u);

  source->ask_again();
  ASSERT_EQ(portal->start_count(), 1u);
  portal->answer({.response = 2});
  EXPECT_EQ(source->state(), ScreenPermit::NotAsked);
  source->ask();
  EXPECT_EQ(portal->start_count(), 1u) << "a dialog that failed is not put up again in a loop";
}

TEST(PortalCastSource, StoredFilesThatMakeNoSenseAreNotAGrant) {
  const struct {
    const char* state;
    std::optional<const char*> token;
    ScreenPermit expected;
  } cases[] = {
      {"granted\n", std::nullopt, ScreenPermit::NotAsked},
      {"granted\n", "bad\ttoken", ScreenPermit::NotAsked},
      {"granted\n", "", ScreenPermit::NotAsked},
      {"yes please", "tok", ScreenPermit::NotAsked},
      {"refused\n", "tok", ScreenPermit::Refused},
      {"granted\n", "tok\n", ScreenPermit::Granted},
  };
  for (const auto& c : cases) {
    const test::TempDir dir;
    ASSERT_TRUE(core::write_file_atomically(dir / "screen-permission", c.state));
    if (c.token) {
      ASSERT_TRUE(core::write_file_atomically(dir / "screen-cast-token", *c.token));
    }
    const auto source =
        std::make_shared<PortalCastSource>(dir.path(), std::make_shared<FakePortal>());
    EXPECT_EQ(source->state(), c.expected) << c.state << " " << c.token.value_or("(none)");
  }
}

GVariant* parsed(const char* text) {
  GError* error = nullptr;
  GVariant* value = g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, &error);
  if (value == nullptr) {
    ADD_FAILURE() << text << ": " << error->message;
    g_error_free(error);
  }
  return value;
}

TEST(ReadCastAnswer, TakesTheMonitorsAndLeavesOutWhatIsOfTheWrongType) {
  const struct {
    const char* results;
    size_t streams;
    std::optional<std::string> token;
  } cases[] = {
      {"{'streams': <[(uint32 48, {'position': <(0, 0)>, 'size': <(1920, 1080)>}), "
       "(uint32 49, {'position': <(1920, 0)>, 'size': <(1280, 1024)>})]>, "
       "'restore_token': <'abc'>}",
       2, "abc"},
      {"{'streams': <[(uint32 48, {'size': <(1920, 1080)>})]>}", 1, std::nullopt},
      {"{'streams': <[(uint32 48, {'position': <(0, 0)>})]>}", 0, std::nullopt},
      {"{'streams': <[(uint32 48, {'size': <(0, 1080)>})]>}", 0, std::nullopt},
      {"{'streams': <[(uint32 48, {'size': <'big'>})]>}", 0, std::nullopt},
      {"{'streams': <'none'>, 'restore_token': <uint32 5>}", 0, std::nullopt},
      {"{'streams': <[(48, {'size': <(10, 10)>})]>}", 0, std::nullopt},
      {"{}", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    GVariant* results = parsed(c.results);
    ASSERT_NE(results, nullptr);
    g_variant_ref_sink(results);
    const CastAnswer answer = read_cast_answer(0, results);
    g_variant_unref(results);
    EXPECT_EQ(answer.streams.size(), c.streams) << c.results;
    EXPECT_EQ(answer.restore_token, c.token) << c.results;
  }
  const CastAnswer first = [] {
    GVariant* results = g_variant_ref_sink(
        parsed("{'streams': <[(uint32 49, {'position': <(1920, 0)>, 'size': <(1280, 1024)>})]>}"));
    CastAnswer answer = read_cast_answer(0, results);
    g_variant_unref(results);
    return answer;
  }();
  ASSERT_EQ(first.streams.size(), 1u);
  EXPECT_EQ(first.streams[0].node, 49u);
  EXPECT_EQ(first.streams[0].bounds, (Rect{{1920, 0}, {1280, 1024}}));
  EXPECT_EQ(read_cast_answer(1, nullptr).response, 1u);
}

}  // namespace
}  // namespace vemlar::platform
