/*
 * Checks backup copies, the trash and the copy and move functions beneath them, using real files
 * in a temporary folder. The fixture puts the data folder inside that folder and freezes the
 * clock, so result paths are known beforehand and name clashes within one second are certain to
 * happen. The last test repeats trash and move between two file systems, where a plain rename
 * cannot work.
 */
#include "tools/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/clock.h"
#include "support/temp_dir.h"
#include "tools/file_ops.h"

using namespace qiva;
using namespace qiva::tools;
namespace fs = std::filesystem;

namespace {
// Members are built in the order they are declared: dir has to come first because data_env uses
// its path. SetUp runs after all of them, so tzset already sees TZ=UTC.
class BackupTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv data_env{"QIVA_DATA_DIR", (dir.path() / "data").string()};
  test::ScopedEnv tz{"TZ", "UTC"};
  // A fixed second, so that two calls fall into the same stamp.
  void SetUp() override {
    tzset();
    set_clock_for_tests([] { return 1766262896.25; });  // 2025-12-20 20:34:56 UTC
  }
  void TearDown() override {
    // The clock is shared by the whole process, so a fixed time left behind would reach later
    // tests.
    set_clock_for_tests(nullptr);
    tzset();
  }
  // The returned paths are compared as resolved paths, and the temporary folder may be reached
  // through a symbolic link. fs::canonical throws if the folder does not exist, so call this only
  // after a backup or trash call has created it.
  fs::path data() const { return fs::canonical(dir.path() / "data"); }
};
}  // namespace

TEST(FileOps, StampAndNumberedNames) {
  test::ScopedEnv tz{"TZ", "UTC"};
  tzset();
  // The fraction is dropped, not rounded: 56.9 seconds stays at 56.
  EXPECT_EQ(local_stamp(1766262896.9), "20251220-203456");
  // Number 1 stands for the plain name. Higher numbers go before the last suffix, and at the end
  // for .env, whose only dot starts the name.
  EXPECT_EQ(numbered_name("app.js", 1), "app.js");
  EXPECT_EQ(numbered_name("app.js", 2), "app (2).js");
  EXPECT_EQ(numbered_name(".env", 3), ".env (3)");
  EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
}

TEST_F(BackupTest, CopiesContentAndTimesIntoTheSecondsFolder) {
  auto src = dir / "ws" / "app.js";
  test::write_file(src, "v1");
  // The source is made five hours old, so equal times below cannot come from a copy that merely
  // has the current time.
  fs::last_write_time(src, fs::last_write_time(src) - std::chrono::hours(5));
  std::string copy = backup_file(src);
  EXPECT_EQ(copy, (data() / "backups" / "20251220-203456" / "app.js").string());
  EXPECT_EQ(test::read_file(copy), "v1");
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(src));
  EXPECT_EQ(test::read_file(src), "v1");
}

TEST_F(BackupTest, SameNameInTheSameSecondKeepsBoth) {
  auto a = dir / "ws" / "one" / "app.js";
  auto b = dir / "ws" / "two" / "app.js";
  test::write_file(a, "first");
  test::write_file(b, "second");
  // The declarators are evaluated from left to right, so the numbering is fixed. Backing up the
  // same file again also makes a new copy and does not reuse the first.
  std::string c1 = backup_file(a), c2 = backup_file(b), c3 = backup_file(a);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(fs::path(c2).filename(), "app (2).js");
  EXPECT_EQ(fs::path(c3).filename(), "app (3).js");
  EXPECT_EQ(test::read_file(c1), "first");
  EXPECT_EQ(test::read_file(c2), "second");
}

TEST_F(BackupTest, TrashMovesFilesAndFoldersWithoutOverwriting) {
  auto f1 = dir / "ws" / "a" / "notes.md";
  auto f2 = dir / "ws" / "b" / "notes.md";
  auto folder = dir / "ws" / "c" / "notes.md";  // a folder with the same name
  test::write_file(f1, "one");
  test::write_file(f2, "two");
  test::write_file(folder / "inner.txt", "deep");
  // Here the stamp is part of the name and not a folder, so clashes are settled on the whole name.
  // Files and folders share one numbering, which makes the folder number 3.
  std::string t1 = move_to_trash(f1), t2 = move_to_trash(f2), t3 = move_to_trash(folder);
  EXPECT_EQ(t1, (data() / "trash" / "20251220-203456-notes.md").string());
  EXPECT_EQ(fs::path(t2).filename(), "20251220-203456-notes (2).md");
  EXPECT_EQ(fs::path(t3).filename(), "20251220-203456-notes (3).md");
  EXPECT_FALSE(fs::exists(f1));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(test::read_file(t1), "one");
  EXPECT_EQ(test::read_file(t2), "two");
  EXPECT_EQ(test::read_file(fs::path(t3) / "inner.txt"), "deep");
}

TEST_F(BackupTest, CopyTreeAndMoveAcrossPlaces) {
  // The copy fallback used across file systems, exercised directly.
  test::write_file(dir / "src" / "x" / "y.txt", "y");
  // The target is relative, so the copied link leads to the y.txt beside it in the copy. The link
  // itself must be copied, not the file it points to.
  fs::create_symlink("y.txt", dir / "src" / "x" / "link");
  ASSERT_TRUE(copy_tree_exclusive(dir / "src", dir / "copy"));
  EXPECT_EQ(test::read_file(dir / "copy" / "x" / "y.txt"), "y");
  EXPECT_TRUE(fs::is_symlink(dir / "copy" / "x" / "link"));
  EXPECT_FALSE(copy_tree_exclusive(dir / "src", dir / "copy"));  // taken: nothing touched

  test::write_file(dir / "target.txt", "old");
  test::write_file(dir / "new.txt", "new");
  // move_replace overwrites a target that exists, while rename_noreplace below returns false for a
  // taken one and leaves the source in place.
  move_replace(dir / "new.txt", dir / "target.txt");
  EXPECT_EQ(test::read_file(dir / "target.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_FALSE(rename_noreplace(dir / "src", dir / "copy"));
  EXPECT_TRUE(fs::exists(dir / "src"));
}

TEST_F(BackupTest, TrashAndMoveAcrossFileSystems) {
  // A workspace on another file system than the data folder (tmpfs here):
  // the rename fails with EXDEV and the item is copied, then removed.
  std::string tmpl = "/dev/shm/qiva-xdev-XXXXXX";
  // mkdtemp writes the chosen name over the X characters in tmpl itself, so tmpl is read as a path
  // only after this call.
  if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
  fs::path other = tmpl;
  struct stat a {}, b {};
  ::stat(other.c_str(), &a);
  ::stat(dir.path().c_str(), &b);
  // With equal device numbers a plain rename would succeed and the copy would never be tried.
  // GTEST_SKIP returns at once and no TempDir owns this folder, so it is removed by hand first.
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "same file system";
  }
  test::write_file(other / "tree" / "f.txt", "deep");
  test::write_file(other / "one.txt", "one");
  // The trash lies in dir, on the other device, so both the folder and the single file have to be
  // copied and then removed.
  std::string t1 = move_to_trash(other / "tree");
  std::string t2 = move_to_trash(other / "one.txt");
  EXPECT_EQ(test::read_file(fs::path(t1) / "f.txt"), "deep");
  EXPECT_EQ(test::read_file(t2), "one");
  EXPECT_FALSE(fs::exists(other / "tree"));
  EXPECT_FALSE(fs::exists(other / "one.txt"));

  test::write_file(other / "m.txt", "moved");
  test::write_file(dir / "dest" / "m.txt", "replaced");
  // The target is taken, so the move between file systems must replace it as a rename would.
  move_replace(other / "m.txt", dir / "dest" / "m.txt");
  EXPECT_EQ(test::read_file(dir / "dest" / "m.txt"), "moved");
  EXPECT_FALSE(fs::exists(other / "m.txt"));
  fs::remove_all(other);
}
