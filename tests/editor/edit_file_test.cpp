// The edit file (private folder, exclusive 0600 file, exact bytes) and one look
// at it (read_edited_file), with a reader double for the cases the system's own
// permissions cannot show when the tests run as root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "../commands/temp_dir.hpp"
#include "korvanta/editor/edit_file.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::editor {
namespace {

// Uses lstat so a symbolic link would be judged itself, not its target. The mask drops the file
// type and keeps the permission bits along with setuid, setgid and sticky. If lstat fails the test
// is marked failed and the zeroed struct gives 0.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Rewrites the file in place, so an existing file keeps its mode. The temporary stream is closed
// at the end of the statement, which puts the bytes in the file before the caller goes on.
void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(EditFile, PrivateFolderAndFileHoldExactlyTheBytes) {
  korvanta::testing::TempDir tmp;
  // Blanks, a semicolon and quotes in the parent path must pass through untouched.
  const std::filesystem::path base = tmp.path() / "a dir; with \"odd\" name";
  std::filesystem::create_directories(base);
  // CRLF, a bare LF, a three-byte UTF-8 character and trailing blanks: newline translation,
  // re-encoding or trimming would each change the bytes read back.
  const std::string text = "line one\r\nline two\n  \xE2\x9C\x93  ";
  auto file = create_edit_temp_file(text, base);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->folder.parent_path(), base);
  EXPECT_EQ(file->path.parent_path(), file->folder);
  // The number has no leading zero, as in korvanta_edit_1700000000123.txt.
  EXPECT_TRUE(std::regex_match(file->path.filename().string(), std::regex("korvanta_edit_[1-9][0-9]*\\.txt")));
  EXPECT_EQ(mode_of(file->folder), 0700u);
  EXPECT_EQ(mode_of(file->path), 0600u);
  auto back = text::read_file(file->path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, text);
  // Removing the edit takes its private folder too, not just the file.
  remove_edit_file(*file);
  EXPECT_FALSE(std::filesystem::exists(file->folder));
}

// At start and before each edit: folders no running program holds (an earlier
// run's) go at once, this run's once a day old; another running copy's folder
// and everything else in the temporary folder stay.
TEST(EditFile, SweepRemovesEarlierRunsFoldersAndThisRunsOnceADayOld) {
  korvanta::testing::TempDir tmp;
  auto mine = create_edit_temp_file("mine", tmp.path());
  ASSERT_TRUE(mine.ok()) << mine.error();
  // Named like an edit folder but locked by nobody, which is what marks it as left over from an
  // earlier run.
  const auto earlier = tmp.path() / "korvanta_edit_Ab12Cd";
  std::filesystem::create_directories(earlier);
  write_text(earlier / "korvanta_edit_1700000000000.txt", "left behind");
  const auto other_copy = tmp.path() / "korvanta_edit_Ef34Gh";
  std::filesystem::create_directories(other_copy);
  // The descriptor has to stay open until the end of the test, since closing it releases the lock.
  // A flock lock belongs to the open file description, so it conflicts with a lock asked for
  // through a separate open even inside this one process.
  const int held = ::open(other_copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);  // as another running copy holds its edit folder
  // Two near misses: this one has the prefix but is a plain file, the next is a folder without the
  // prefix. Neither may be swept.
  write_text(tmp.path() / "korvanta_edit_note.txt", "not a folder");
  std::filesystem::create_directories(tmp.path() / "someone_else");

  // Sweeps are given times worked out from this one reading, so a day can pass without waiting.
  const auto now = std::chrono::system_clock::now();
  // One hour on, only the earlier run's folder goes, although it is just as new as the others: its
  // age does not protect it.
  EXPECT_EQ(sweep_edit_folders(tmp.path(), now + std::chrono::hours(1)), 1u);
  EXPECT_FALSE(std::filesystem::exists(earlier));
  EXPECT_TRUE(std::filesystem::exists(mine->path));
  EXPECT_TRUE(std::filesystem::exists(other_copy));

  // One minute past the lifetime, this run's folder goes as well. The count is 1 again because the
  // earlier folder is already gone and the locked one is still skipped.
  EXPECT_EQ(sweep_edit_folders(tmp.path(), now + EDIT_FOLDER_LIFETIME + std::chrono::minutes(1)), 1u);
  EXPECT_FALSE(std::filesystem::exists(mine->folder));
  EXPECT_TRUE(std::filesystem::exists(other_copy));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "korvanta_edit_note.txt"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "someone_else"));

  ::close(held);  // that copy ended: its folder goes at the next sweep
  // The time is back at now, so it is the released lock and not age that lets this folder go.
  EXPECT_EQ(sweep_edit_folders(tmp.path(), now), 1u);
  EXPECT_FALSE(std::filesystem::exists(other_copy));
}

TEST(EditFile, TwoEditsInOneMillisecondGetTwoFiles) {
  korvanta::testing::TempDir tmp;
  auto a = create_edit_temp_file("first", tmp.path());
  auto b = create_edit_temp_file("second", tmp.path());
  ASSERT_TRUE(a.ok() && b.ok());
  // File names are built from milliseconds alone, so two edits in the same millisecond share a
  // name and only their folders can keep the paths apart.
  EXPECT_NE(a->path, b->path);
  // Read after both were created, to show that the second did not overwrite the first.
  EXPECT_EQ(*text::read_file(a->path), "first");
  EXPECT_EQ(*text::read_file(b->path), "second");
}

TEST(EditFile, MissingTemporaryDirectoryIsACreateError) {
  auto file = create_edit_temp_file("x", "/nonexistent-korvanta-dir");
  ASSERT_FALSE(file.ok());
  // Only the prefix is compared; the rest of the message describes the cause.
  EXPECT_TRUE(file.error().starts_with("Failed to create temp file: ")) << file.error();
}

TEST(EditFile, NameUsesMillisecondsAndZeroBeforeTheEpoch) {
  EXPECT_EQ(edit_file_name(1700000000123), "korvanta_edit_1700000000123.txt");
  // A clock set before the epoch gives a negative count, which becomes 0 so that no minus sign
  // gets into the name.
  EXPECT_EQ(edit_file_name(-5), "korvanta_edit_0.txt");
}

TEST(FileMetadata, MissingFileIsAMetadataError) {
  auto t = get_file_metadata("/nonexistent-korvanta-dir/x.txt");
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().starts_with("Failed to get file metadata: ")) << t.error();
}

// One look, by what is in the file and whether its time moved.
TEST(ReadEditedFile, DecidesByTimeAndTrimmedText) {
  struct Case {
    const char* name;
    std::string saved;  // written after the time was recorded
    bool time_moves;
    EditCheck::Kind kind;
    // The new content for Modified, the message for Failed, and empty for Unchanged.
    std::string text;
  };
  // Trims to "hello world", the text the saved versions are measured against.
  const std::string original = "  hello world\n";
  // The blank-only case also trims to "hello world", since the ideographic space U+3000 counts as
  // a blank. A byte order mark does not, so adding one is a change. "same time" holds different
  // text yet is Unchanged, because the time did not move. The UTF-16 bytes begin with 0xFF, which
  // UTF-8 never contains; their length, 6, is given because the zero bytes would otherwise cut the
  // string short.
  const std::vector<Case> cases{
      {.name = "change with end blanks kept",
       .saved = "hello there  \n\n",
       .time_moves = true,
       .kind = EditCheck::Kind::Modified,
       .text = "hello there  \n\n"},
      {.name = "blank-only change",
       .saved = "hello world \u3000\t",
       .time_moves = true,
       .kind = EditCheck::Kind::Unchanged,
       .text = ""},
      {.name = "emptied", .saved = "", .time_moves = true, .kind = EditCheck::Kind::Modified, .text = ""},
      {.name = "byte order mark",
       .saved = "\xEF\xBB\xBFhello world",
       .time_moves = true,
       .kind = EditCheck::Kind::Modified,
       .text = "\xEF\xBB\xBFhello world"},
      {.name = "same time", .saved = "other", .time_moves = false, .kind = EditCheck::Kind::Unchanged, .text = ""},
      {.name = "UTF-16",
       .saved = std::string("\xFF\xFEh\0i\0", 6),
       .time_moves = true,
       .kind = EditCheck::Kind::Failed,
       .text = "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvanta::testing::TempDir tmp;
    auto file = create_edit_temp_file(original, tmp.path());
    ASSERT_TRUE(file.ok());
    // Taken before the save, as the point of comparison for the look.
    auto recorded = get_file_metadata(file->path);
    ASSERT_TRUE(recorded.ok());
    write_text(file->path, c.saved);
    // Saving has already moved the modification time to the present, so it is set by hand: exactly
    // the recorded time, or one second later. UTIME_OMIT leaves the access time alone.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {recorded->seconds + (c.time_moves ? 1 : 0), static_cast<long>(recorded->nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file->path.c_str(), times, 0), 0);
    const EditCheck check = read_edited_file(file->path, *recorded, original);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.text, c.text);
  }
}

// The time is compared at full precision: a save within the same second, or even the same
// microsecond, must still be noticed. The file system has to store nanoseconds for this to hold.
TEST(ReadEditedFile, OneNanosecondLaterCounts) {
  korvanta::testing::TempDir tmp;
  auto file = create_edit_temp_file("a", tmp.path());
  ASSERT_TRUE(file.ok());
  auto recorded = *get_file_metadata(file->path);
  write_text(file->path, "b");
  FileTime later = recorded;
  // Carries into the seconds: 999'999'999 plus 1 becomes 0 with one more second. utimensat refuses
  // a nanosecond field of 1'000'000'000.
  if (++later.nanos == 1'000'000'000) {
    later.nanos = 0;
    ++later.seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {later.seconds, static_cast<long>(later.nanos)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file->path.c_str(), times, 0), 0);
  EXPECT_EQ(read_edited_file(file->path, recorded, "a").kind, EditCheck::Kind::Modified);
}

TEST(ReadEditedFile, ReaderOutcomesMapToLockedAndFailed) {
  // Both doubles ignore the path, so "/x" need not exist.
  const FileReader denied = [](const std::filesystem::path&) {
    return FileRead{FileRead::Status::permission_denied, "Permission denied"};
  };
  const FileReader broken = [](const std::filesystem::path&) {
    return FileRead{FileRead::Status::failed, "Input/output error"};
  };
  // Refused permission is its own outcome, so the caller can treat it as a file still in use and
  // not as an error.
  EXPECT_EQ(read_edited_file("/x", {}, "a", denied).kind, EditCheck::Kind::Locked);
  const EditCheck failed = read_edited_file("/x", {}, "a", broken);
  EXPECT_EQ(failed.kind, EditCheck::Kind::Failed);
  EXPECT_EQ(failed.text, "Failed to read file: Input/output error");
  // No reader is passed, so the default one meets a file that is really missing; that counts as
  // Failed, not Locked.
  const EditCheck gone = read_edited_file("/nonexistent-korvanta-dir/x.txt", {}, "a");
  EXPECT_EQ(gone.kind, EditCheck::Kind::Failed);
  EXPECT_EQ(gone.text, "Failed to read file: No such file or directory");
}

}  // namespace
}  // namespace korvanta::editor
