#include "remote/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "testing/sandbox.h"

namespace vemlar::remote::wire::to {

// Readable failures: the answers by their tags and members.
void PrintTo(const ToViewer& message, std::ostream* out) {
  std::visit(
      [out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, Ready>) *out << "ready";
        if constexpr (std::is_same_v<M, Clip>) *out << "clip";
        if constexpr (std::is_same_v<M, Go>) *out << "go";
        if constexpr (std::is_same_v<M, File>) *out << "file " << m.name << " " << m.size;
        if constexpr (std::is_same_v<M, Got>) *out << "got " << m.n;
        if constexpr (std::is_same_v<M, Saved>) *out << "saved " << m.name;
        if constexpr (std::is_same_v<M, Cancel>) *out << "cancel " << m.why;
      },
      message);
}

}  // namespace vemlar::remote::wire::to

namespace vemlar::remote::files {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Answers = std::vector<wire::ToViewer>;

constexpr size_t kPiece = wire::kMaxData;

wire::ToViewer cancel(std::string why) { return wire::to::Cancel{std::move(why)}; }

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xff);
  return bytes;
}

std::string contents(const fs::path& path) {
  auto bytes = core::read_file(path, 1U << 30);
  return bytes ? *bytes : "<unreadable>";
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

struct Record {
  Direction direction;
  std::string name;
  uint64_t size;
  bool operator==(const Record&) const = default;
};

class FilesTest : public ::testing::Test {
 protected:
  files::Setup make_setup(std::optional<fs::path> into) {
    return files::Setup{
        .folder = std::move(into),
        .record =
            [this](Direction direction, const std::string& name, uint64_t size,
                   RecordSlot::Sender answer) {
              records.push_back({direction, name, size});
              if (hold_records) {
                held.push_back(std::move(answer));
              } else {
                answer.send(recorded);
              }
            },
        .pick = [this](PathSlot::Sender sender) { picker = std::move(sender); },
    };
  }

  Answers offer(Files& files, std::string name, uint64_t size) {
    return files.handle(wire::from::File{std::move(name), size});
  }

  // Sends `bytes` as data messages of `piece` bytes; the answers after each message.
  std::vector<Answers> send_data(Files& files, const std::vector<uint8_t>& bytes,
                                 size_t piece = kPiece) {
    std::vector<Answers> answers;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const auto end = bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), at + piece));
      answers.push_back(
          files.handle(wire::from::Data{{bytes.begin() + static_cast<ptrdiff_t>(at), end}}));
    }
    return answers;
  }

  // Pumps, keeping what the channel takes.
  Answers pump(Files& files) {
    return files.pump([this](std::vector<uint8_t> message) {
      if (!channel_open) return false;
      queued.push_back(std::move(message));
      return true;
    });
  }

  // Asks for a pick and answers it with `path`.
  Answers pick(Files& files, std::optional<fs::path> path) {
    EXPECT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    EXPECT_TRUE(picker.has_value());
    if (picker) picker->send(std::move(path));
    return pump(files);
  }

  // The file bytes in the queued data messages, each checked to be 0x00 and at most one piece.
  std::vector<uint8_t> queued_bytes() const {
    std::vector<uint8_t> bytes;
    for (const auto& message : queued) {
      EXPECT_FALSE(message.empty());
      EXPECT_EQ(message.front(), 0x00);
      EXPECT_LE(message.size(), 1 + kPiece);
      bytes.insert(bytes.end(), message.begin() + 1, message.end());
    }
    return bytes;
  }

  test::TempDir dir;
  fs::path folder = dir / "Downloads" / "Vemlar transfers";
  std::vector<Record> records;
  bool recorded = true;
  bool hold_records = false;  // The organisation answers later, through `held`.
  std::vector<RecordSlot::Sender> held;
  std::optional<PathSlot::Sender> picker;
  std::vector<std::vector<uint8_t>> queued;
  bool channel_open = true;
};

TEST_F(FilesTest, ReceivesAFileAcknowledgingEvery262144BytesAndNamesItWhenSaved) {
  Files files(make_setup(folder));
  EXPECT_THAT(offer(files, "report.pdf", 600'000), ElementsAre(wire::to::Go{}));
  EXPECT_THAT(records, ElementsAre(Record{Direction::ToComputer, "report.pdf", 600'000}));
  EXPECT_TRUE(fs::exists(folder / "report.pdf.part"));

  const auto bytes = pattern(600'000);
  const auto answers = send_data(files, bytes);
  ASSERT_EQ(answers.size(), 37U);
  for (size_t i = 0; i < answers.size(); ++i) {
    const size_t count = i + 1;
    if (count == 16) {
      EXPECT_THAT(answers[i], ElementsAre(wire::to::Got{262'144}));
    } else if (count == 32) {
      EXPECT_THAT(answers[i], ElementsAre(wire::to::Got{524'288}));
    } else if (count == 37) {
      EXPECT_THAT(answers[i], ElementsAre(wire::to::Got{600'000}, wire::to::Saved{"report.pdf"}));
    } else {
      EXPECT_THAT(answers[i], IsEmpty()) << "after message " << count;
    }
  }
  EXPECT_EQ(contents(folder / "report.pdf"), std::string(bytes.begin(), bytes.end()));
  EXPECT_THAT(listing(folder), ElementsAre("report.pdf"));
  EXPECT_FALSE(files.busy());
}

TEST_F(FilesTest, AnEmptyFileIsSavedAtOnce) {
  Files files(make_setup(folder));
  EXPECT_THAT(offer(files, "empty.txt", 0),
              ElementsAre(wire::to::Go{}, wire::to::Got{0}, wire::to::Saved{"empty.txt"}));
  EXPECT_EQ(fs::file_size(folder / "empty.txt"), 0U);
  EXPECT_THAT(listing(folder), ElementsAre("empty.txt"));
  EXPECT_FALSE(files.busy());
}

TEST_F(FilesTest, OffersThatAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    uint64_t size;
    bool has_folder;
    bool recorded;
    bool folder_blocked;  // A plain file stands where the folder would go.
    Answers answers;
    size_t records;
  };
  const Case cases[] = {
      {"500,000,000 bytes", 500'000'000, true, true, false, {wire::to::Go{}}, 1},
      {"500,000,001 bytes", 500'000'001, true, true, false, {cancel("Files up to 500 MB")}, 0},
      {"no Downloads folder",
       10,
       false,
       true,
       false,
       {cancel("This computer has no Downloads folder")},
       0},
      {"not recorded",
       10,
       true,
       false,
       false,
       {cancel("The transfer could not be recorded, so it was not started")},
       1},
      {"folder cannot be made",
       10,
       true,
       true,
       true,
       {cancel("It could not be saved in Downloads/Vemlar transfers")},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::TempDir scratch;
    const fs::path into = scratch / "Downloads" / "Vemlar transfers";
    if (c.folder_blocked) test::put_file(scratch / "Downloads", "not a folder");
    records.clear();
    recorded = c.recorded;
    {
      Files files(make_setup(c.has_folder ? std::optional(into) : std::nullopt));
      EXPECT_EQ(offer(files, "a.bin", c.size), c.answers);
      EXPECT_EQ(records.size(), c.records);
      EXPECT_EQ(files.busy(), c.answers.front() == wire::ToViewer(wire::to::Go{}));
      if (c.folder_blocked || !c.recorded) {
        EXPECT_FALSE(fs::exists(into));
      }
    }
    // Ending an accepted offer takes its part file with it.
    EXPECT_THAT(listing(into), IsEmpty());
  }
}

TEST_F(FilesTest, ARecordAnsweredLaterHoldsNothingUpAndLetsTheTransferGoOn) {
  hold_records = true;
  Files files(make_setup(folder));
  EXPECT_THAT(offer(files, "late.txt", 2), IsEmpty());
  EXPECT_TRUE(files.recording());
  EXPECT_THAT(offer(files, "other.txt", 2), ElementsAre(cancel("One file at a time")));
  EXPECT_THAT(files.handle(wire::from::Data{{'x'}}), IsEmpty());  // Before "go": no transfer.
  EXPECT_THAT(pump(files), IsEmpty());
  ASSERT_EQ(held.size(), 1U);
  held.front().send(true);
  EXPECT_THAT(pump(files), ElementsAre(wire::to::Go{}));
  EXPECT_FALSE(files.recording());
  EXPECT_THAT(files.handle(wire::from::Data{{'o', 'k'}}),
              ElementsAre(wire::to::Got{2}, wire::to::Saved{"late.txt"}));

  // Refused later, or dropped unanswered: not recorded.
  EXPECT_THAT(offer(files, "no.txt", 1), IsEmpty());
  held.back().send(false);
  EXPECT_THAT(pump(files),
              ElementsAre(cancel("The transfer could not be recorded, so it was not started")));
  EXPECT_THAT(offer(files, "gone.txt", 1), IsEmpty());
  held.pop_back();
  EXPECT_THAT(pump(files),
              ElementsAre(cancel("The transfer could not be recorded, so it was not started")));
  EXPECT_THAT(listing(folder), ElementsAre("late.txt"));
}

TEST_F(FilesTest, OneRecordInFlightAndAtMostAHundredInASession) {
  hold_records = true;
  Files files(make_setup(folder));
  EXPECT_THAT(offer(files, "a.txt", 1), IsEmpty());
  // Cancelled while asked: the record stays in flight, and no second one is asked meanwhile.
  EXPECT_THAT(files.handle(wire::from::Cancel{}), IsEmpty());
  EXPECT_THAT(offer(files, "b.txt", 1), ElementsAre(cancel("One file at a time")));
  EXPECT_THAT(files.handle(wire::from::Pick{}), ElementsAre(cancel("One file at a time")));
  EXPECT_EQ(records.size(), 1U);
  held.front().send(true);
  EXPECT_THAT(pump(files), IsEmpty());  // Its answer starts nothing.
  EXPECT_FALSE(files.busy());
  EXPECT_THAT(listing(folder), IsEmpty());

  hold_records = false;
  int refused = 0;
  for (int i = 0; i < 1'000; ++i) {
    const Answers answers = offer(files, "c.txt", 1);
    if (answers == Answers{cancel("The transfer could not be recorded, so it was not started")}) {
      ++refused;
    }
    EXPECT_THAT(files.handle(wire::from::Cancel{}), IsEmpty());
  }
  EXPECT_EQ(records.size(), static_cast<size_t>(kMaxRecords));
  EXPECT_EQ(refused, 1'000 - (kMaxRecords - 1));
  // Either way.
  EXPECT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
  picker->send(dir / "anything");
  test::put_file(dir / "anything", "x");
  EXPECT_THAT(pump(files),
              ElementsAre(cancel("The transfer could not be recorded, so it was not started")));
  EXPECT_EQ(records.size(), static_cast<size_t>(kMaxRecords));
  EXPECT_THAT(listing(folder), IsEmpty());
}

TEST_F(FilesTest, OneTransferOrPickAtATime) {
  const auto busy = cancel("One file at a time");
  {
    Files files(make_setup(folder));
    ASSERT_THAT(offer(files, "a.bin", 100), ElementsAre(wire::to::Go{}));
    EXPECT_THAT(offer(files, "b.bin", 100), ElementsAre(busy));
    EXPECT_THAT(files.handle(wire::from::Pick{}), ElementsAre(busy));
    EXPECT_FALSE(picker.has_value());
    // The transfer under way goes on.
    EXPECT_THAT(send_data(files, pattern(100)).back(),
                ElementsAre(wire::to::Got{100}, wire::to::Saved{"a.bin"}));
  }
  {
    Files files(make_setup(folder));
    ASSERT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    EXPECT_THAT(files.handle(wire::from::Pick{}), ElementsAre(busy));
    EXPECT_THAT(offer(files, "c.bin", 1), ElementsAre(busy));
    EXPECT_THAT(pump(files), IsEmpty());  // The open pick is still waiting.
    EXPECT_TRUE(files.busy());
  }
  EXPECT_THAT(listing(folder), ElementsAre("a.bin"));
}

TEST_F(FilesTest, TakenNamesGetTheNextNumberAndNothingIsReplaced) {
  test::put_file(folder / "report.pdf", "old");
  test::put_file(folder / "report.pdf.part", "someone else's");
  Files files(make_setup(folder));
  ASSERT_THAT(offer(files, "report.pdf", 3), ElementsAre(wire::to::Go{}));
  EXPECT_TRUE(fs::exists(folder / "report.pdf (1).part"));

  // Names taken while the data arrive are not replaced either.
  test::put_file(folder / "report (1).pdf", "newer");
  EXPECT_THAT(files.handle(wire::from::Data{{'n', 'e', 'w'}}),
              ElementsAre(wire::to::Got{3}, wire::to::Saved{"report (2).pdf"}));
  EXPECT_EQ(contents(folder / "report.pdf"), "old");
  EXPECT_EQ(contents(folder / "report.pdf.part"), "someone else's");
  EXPECT_EQ(contents(folder / "report (1).pdf"), "newer");
  EXPECT_EQ(contents(folder / "report (2).pdf"), "new");
  EXPECT_THAT(listing(folder),
              ElementsAre("report (1).pdf", "report (2).pdf", "report.pdf", "report.pdf.part"));
}

TEST_F(FilesTest, ANameOutsideTheFolderLandsInsideIt) {
  Files files(make_setup(folder));
  ASSERT_THAT(offer(files, "../../etc/passwd", 2), ElementsAre(wire::to::Go{}));
  EXPECT_THAT(records, ElementsAre(Record{Direction::ToComputer, "passwd", 2}));
  EXPECT_THAT(files.handle(wire::from::Data{{'o', 'k'}}),
              ElementsAre(wire::to::Got{2}, wire::to::Saved{"passwd"}));
  EXPECT_EQ(contents(folder / "passwd"), "ok");
}

TEST_F(FilesTest, ATransfersFolderThatIsALinkIsRefusedWhileALinkedDownloadsIsKept) {
  // A planted link named like the transfers folder would send the file wherever it points.
  const fs::path elsewhere = dir / "autostart";
  fs::create_directories(elsewhere);
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(elsewhere, folder);
  {
    Files files(make_setup(folder));
    EXPECT_THAT(offer(files, "run.desktop", 1), ElementsAre(cancel("It could not be saved")));
    EXPECT_FALSE(files.busy());
  }
  EXPECT_THAT(listing(elsewhere), IsEmpty());

  // A real folder of somebody else's, where this test may hand one over (it runs as root).
  if (geteuid() == 0) {
    const test::TempDir theirs;
    const fs::path planted = theirs / "Downloads" / "Vemlar transfers";
    fs::create_directories(planted);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    Files files(make_setup(planted));
    EXPECT_THAT(offer(files, "run.desktop", 1), ElementsAre(cancel("It could not be saved")));
    EXPECT_THAT(listing(planted), IsEmpty());
  }

  // Downloads itself may be a link: the transfers folder is made, and used, inside its target.
  const test::TempDir other;
  const fs::path real_downloads = other / "real Downloads";
  fs::create_directories(real_downloads);
  fs::create_directory_symlink(real_downloads, other / "Downloads");
  const fs::path linked = other / "Downloads" / "Vemlar transfers";
  Files files(make_setup(linked));
  ASSERT_THAT(offer(files, "ok.txt", 2), ElementsAre(wire::to::Go{}));
  EXPECT_THAT(files.handle(wire::from::Data{{'o', 'k'}}),
              ElementsAre(wire::to::Got{2}, wire::to::Saved{"ok.txt"}));
  EXPECT_EQ(contents(real_downloads / "Vemlar transfers" / "ok.txt"), "ok");
  EXPECT_FALSE(fs::is_symlink(real_downloads / "Vemlar transfers"));
}

TEST_F(FilesTest, AFolderSwappedForALinkWhileDataArriveDoesNotMoveTheFile) {
  const fs::path elsewhere = dir / "autostart";
  fs::create_directories(elsewhere);
  Files files(make_setup(folder));
  ASSERT_THAT(offer(files, "late.sh", 2), ElementsAre(wire::to::Go{}));
  // The folder the part file was made in moves away, and a link takes its name.
  const fs::path moved = dir / "moved";
  fs::rename(folder, moved);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_THAT(files.handle(wire::from::Data{{'h', 'i'}}),
              ElementsAre(wire::to::Got{2}, wire::to::Saved{"late.sh"}));
  EXPECT_THAT(listing(elsewhere), IsEmpty());
  EXPECT_EQ(contents(moved / "late.sh"), "hi");
}

TEST_F(FilesTest, WhenEveryNumberedNameIsTakenTheTransferFailsAndLeavesNoPartFile) {
  fs::create_directories(folder);
  test::put_file(folder / "notes", "0");
  for (int i = 1; i <= 9'999; ++i) {
    const core::UniqueFd made(
        creat((folder / ("notes (" + std::to_string(i) + ")")).c_str(), 0600));
    ASSERT_GE(made.get(), 0);
  }
  Files files(make_setup(folder));
  ASSERT_THAT(offer(files, "notes", 1), ElementsAre(wire::to::Go{}));
  EXPECT_THAT(files.handle(wire::from::Data{{'x'}}), ElementsAre(cancel("It could not be saved")));
  EXPECT_FALSE(fs::exists(folder / "notes.part"));
  EXPECT_EQ(contents(folder / "notes"), "0");
  EXPECT_EQ(listing(folder).size(), 10'000U);
  EXPECT_FALSE(files.busy());
}

TEST_F(FilesTest, MoreDataThanOfferedFailsAndDeletesThePartFile) {
  Files files(make_setup(folder));
  ASSERT_THAT(offer(files, "small.bin", 10), ElementsAre(wire::to::Go{}));
  EXPECT_THAT(files.handle(wire::from::Data{pattern(6)}), IsEmpty());
  EXPECT_THAT(files.handle(wire::from::Data{pattern(5)}),
              ElementsAre(cancel("It could not be saved")));
  EXPECT_THAT(listing(folder), IsEmpty());
  EXPECT_FALSE(files.busy());
  // Later data belong to no transfer.
  EXPECT_THAT(files.handle(wire::from::Data{pattern(4)}), IsEmpty());
  EXPECT_THAT(listing(folder), IsEmpty());
}

TEST_F(FilesTest, AnInterruptedReceiveLeavesNoPartFile) {
  const std::vector<std::tuple<const char*, void (*)(std::optional<Files>&)>> ways = {
      {"the viewer cancels",
       [](std::optional<Files>& f) { EXPECT_THAT(f->handle(wire::from::Cancel{}), IsEmpty()); }},
      {"the session ends", [](std::optional<Files>& f) { f->end(); }},
      {"the transfers are dropped", [](std::optional<Files>& f) { f.reset(); }},
  };
  for (const auto& [what, stop] : ways) {
    SCOPED_TRACE(what);
    std::optional<Files> files(std::in_place, make_setup(folder));
    ASSERT_THAT(offer(*files, "half.bin", 1'000), ElementsAre(wire::to::Go{}));
    EXPECT_THAT(files->handle(wire::from::Data{pattern(400)}), IsEmpty());
    stop(files);
    EXPECT_THAT(listing(folder), IsEmpty());
    if (files) {
      EXPECT_FALSE(files->busy());
      // A second end finds nothing to do, and the next offer starts afresh.
      files->end();
      EXPECT_THAT(offer(*files, "next.bin", 0).back(), wire::ToViewer(wire::to::Saved{"next.bin"}));
      fs::remove(folder / "next.bin");
    }
  }
}

TEST_F(FilesTest, SendsAPickedFileWithinTheWindowUntilTheViewerHasItAll) {
  const auto bytes = pattern(3'000'000);
  const fs::path picked = dir / "big.bin";
  test::put_file(picked, std::string(bytes.begin(), bytes.end()));
  Files files(make_setup(folder));

  // The announcement comes first and alone; the data follow on later passes.
  EXPECT_THAT(pick(files, picked), ElementsAre(wire::to::File{"big.bin", 3'000'000}));
  EXPECT_THAT(records, ElementsAre(Record{Direction::FromComputer, "big.bin", 3'000'000}));
  EXPECT_TRUE(queued.empty());
  EXPECT_TRUE(files.can_send());

  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued.size(), 64U);  // 1,048,576 bytes, then the window is full.
  EXPECT_FALSE(files.can_send());
  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued.size(), 64U);

  // A smaller count than before changes nothing.
  EXPECT_THAT(files.handle(wire::from::Got{262'144}), IsEmpty());
  EXPECT_TRUE(files.can_send());
  EXPECT_THAT(files.handle(wire::from::Got{16'384}), IsEmpty());
  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued.size(), 80U);

  // A refused message stays pending and is offered again, whole and once.
  channel_open = false;
  EXPECT_THAT(files.handle(wire::from::Got{1'310'720}), IsEmpty());
  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued.size(), 80U);
  EXPECT_TRUE(files.can_send());
  channel_open = true;

  // The viewer acknowledges all but the last byte as it goes.
  for (int pass = 0; pass < 200 && files.can_send(); ++pass) {
    EXPECT_THAT(pump(files), IsEmpty());
    const uint64_t had = std::min<uint64_t>(queued_bytes().size(), bytes.size() - 1);
    ASSERT_THAT(files.handle(wire::from::Got{had}), IsEmpty());
  }
  EXPECT_EQ(queued_bytes(), bytes);
  EXPECT_EQ(queued.size(), 184U);  // 183 whole pieces and the rest.
  // Everything is sent but not yet acknowledged; a count above the size counts as the size.
  EXPECT_TRUE(files.busy());
  EXPECT_THAT(files.handle(wire::from::Got{9'000'000}), IsEmpty());
  EXPECT_FALSE(files.busy());
  EXPECT_FALSE(files.can_send());
}

TEST_F(FilesTest, AViewerClaimingMoreThanWasSentDoesNotStallTheSend) {
  const auto bytes = pattern(2'000'000);
  const fs::path picked = dir / "claimed.bin";
  test::put_file(picked, std::string(bytes.begin(), bytes.end()));
  Files files(make_setup(folder));
  ASSERT_THAT(pick(files, picked), ElementsAre(wire::to::File{"claimed.bin", 2'000'000}));
  EXPECT_THAT(files.handle(wire::from::Got{1'500'000}), IsEmpty());
  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued_bytes(), bytes);
}

TEST_F(FilesTest, PicksThatSendNothing) {
  const fs::path large = dir / "large.bin";
  test::put_file(large, "");
  ASSERT_EQ(truncate(large.c_str(), 500'000'001), 0);
  const fs::path empty = dir / "empty.txt";
  test::put_file(empty, "");
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* what;
    std::optional<fs::path> path;
    bool recorded;
    Answers answers;
    size_t records;
  };
  const Case cases[] = {
      {"nothing picked", std::nullopt, true, {cancel("No file was picked")}, 0},
      {"a file that is not there",
       dir / "gone.txt",
       true,
       {cancel("The file could not be read")},
       0},
      {"a folder", dir.path(), true, {cancel("The file could not be read")}, 0},
      {"larger than 500 MB", large, true, {cancel("Files up to 500 MB")}, 0},
      {"not recorded",
       empty,
       false,
       {cancel("The transfer could not be recorded, so it was not started")},
       1},
      {"an empty file", empty, true, {wire::to::File{"empty.txt", 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records.clear();
    recorded = c.recorded;
    Files files(make_setup(folder));
    EXPECT_EQ(pick(files, c.path), c.answers);
    EXPECT_EQ(records.size(), c.records);
    EXPECT_FALSE(files.busy());
    EXPECT_FALSE(files.can_send());
    EXPECT_THAT(pump(files), IsEmpty());
    EXPECT_TRUE(queued.empty());
  }
  // A pipe has no length to announce (and opening it for reading must not wait for a writer).
  {
    Files files(make_setup(folder));
    ASSERT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    picker->send(fifo);
    EXPECT_THAT(pump(files), ElementsAre(cancel("The file could not be read")));
  }
}

TEST_F(FilesTest, APickWithoutAnAnswerEndsAsNothingPicked) {
  {
    Files files(make_setup(folder));
    ASSERT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    picker.reset();  // The picker went away without answering.
    EXPECT_THAT(pump(files), ElementsAre(cancel("No file was picked")));
    EXPECT_FALSE(files.busy());
  }
  {
    files::Setup without_picker = make_setup(folder);
    without_picker.pick = nullptr;
    Files files(std::move(without_picker));
    ASSERT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    EXPECT_THAT(pump(files), ElementsAre(cancel("No file was picked")));
  }
  {
    // An answer after the session ended goes nowhere.
    Files files(make_setup(folder));
    ASSERT_THAT(files.handle(wire::from::Pick{}), IsEmpty());
    files.end();
    picker->send(dir / "late.txt");
    EXPECT_THAT(pump(files), IsEmpty());
    EXPECT_FALSE(files.busy());
  }
}

TEST_F(FilesTest, AFileThatShrinksWhileSentEndsTheSend) {
  const fs::path picked = dir / "shrinking.log";
  test::put_file(picked, std::string(100'000, 'x'));
  Files files(make_setup(folder));
  ASSERT_THAT(pick(files, picked), ElementsAre(wire::to::File{"shrinking.log", 100'000}));
  ASSERT_EQ(truncate(picked.c_str(), 20'000), 0);
  EXPECT_THAT(pump(files), ElementsAre(cancel("The file could not be read")));
  EXPECT_EQ(queued.size(), 1U);  // The whole first piece, and no short one.
  EXPECT_FALSE(files.busy());
}

TEST_F(FilesTest, APickedFileIsAnnouncedUnderItsSafeName) {
  const fs::path picked = dir / "con:\xff.txt";
  test::put_file(picked, "abc");
  Files files(make_setup(folder));
  EXPECT_THAT(pick(files, picked), ElementsAre(wire::to::File{"con\xEF\xBF\xBD.txt", 3}));
  EXPECT_THAT(pump(files), IsEmpty());
  EXPECT_EQ(queued_bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_THAT(files.handle(wire::from::Got{3}), IsEmpty());
  EXPECT_FALSE(files.busy());
}

TEST(PathSlotTest, OnlyTheFirstAnswerCountsAndAnUnsentSenderCloses) {
  PathSlot answered;
  {
    PathSlot::Sender sender = answered.sender();
    EXPECT_EQ(answered.poll().state, PathSlot::State::Waiting);
    PathSlot::Sender moved = std::move(sender);
    moved.send(fs::path("/a"));
    moved.send(fs::path("/b"));
  }
  const auto poll = answered.poll();
  EXPECT_EQ(poll.state, PathSlot::State::Answered);
  EXPECT_EQ(poll.path, fs::path("/a"));

  PathSlot dropped;
  { const PathSlot::Sender sender = dropped.sender(); }
  EXPECT_EQ(dropped.poll().state, PathSlot::State::Closed);
}

TEST(SafeNameTest, NamesFitForThisComputer) {
  const std::string ascii300(300, 'a');
  std::string accented = "a";
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";  // é, two bytes each: 301 bytes in all.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\notes.txt", "notes.txt"},
      {"dir/", "file"},
      {"con.txt", "_con.txt"},
      {"lpt1", "_lpt1"},
      {"Aux", "_Aux"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM10.txt", "COM10.txt"},
      {"COM0", "_COM0"},
      {"console", "console"},
      {"..hidden.", "hidden"},
      {"a<b>:c", "abc"},
      {"q\"u*o?t|e", "quote"},
      {"...", "file"},
      {"", "file"},
      {". .", "file"},
      {std::string("tab\there\x7f\x01") + std::string(1, '\0') + "x", "tabherex"},
      {"c1\xC2\x85\xC2\x9F end", "c1 end"},                // U+0085 and U+009F.
      {"\xE3\x80\x80 name \xC2\xA0\xE2\x80\x83", "name"},  // U+3000, U+00A0, U+2003.
      {"name. . ", "name"},
      {ascii300, std::string(200, 'a')},
      {accented, accented.substr(0, 199)},
      {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
      {"日本語.txt", "日本語.txt"},
      {"prn." + std::string(250, 'x'), "_prn." + std::string(196, 'x')},
      // Invisible and direction marks go before anything else is looked at.
      {"\xC3\xA9vil\u202Etxt.sh", "\xC3\xA9viltxt.sh"},
      {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i", "abcdefghi"},
      {"\u200Bso\u00ADft\u2060\uFEFF.txt\u200E\u200F", "soft.txt"},
      {"\u200B .hidden. \u202E", "hidden"},
      {"\u202E\u2066\u200B", "file"},
      {"\u200Bcon.txt", "_con.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_name(c.in), c.out) << "for \"" << c.in << "\"";
  }
}

}  // namespace
}  // namespace vemlar::remote::files
