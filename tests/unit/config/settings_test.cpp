/*
 * Covers settings held as one JSON value in the database, and the saving of base64 uploads to
 * disk. Reading lays the stored object over the defaults and corrects bad values on the way out;
 * writing fills in missing keys. Upload names depend on the clock, which a test can replace.
 */
#include "config/settings.h"
#include "core/clock.h"

#include <gtest/gtest.h>

#include "config/app.h"
#include "config/paths.h"
#include "db/settings_row.h"
#include "support/store_fixture.h"

using namespace qiva;
using qiva::test::StoreTest;
namespace fs = std::filesystem;

class Settings : public StoreTest {};

TEST_F(Settings, NoRowGivesDefaults) {
  db::Connection c = db::connect();
  EXPECT_EQ(config::read_settings(c), config::DEFAULT_SETTINGS());
  EXPECT_EQ(config::DEFAULT_SETTINGS().size(), 16u);
  EXPECT_EQ(config::DEFAULT_SETTINGS().begin().key(), "theme");
}

// A value that is too small is not raised to the nearest allowed one: 5000 reads as 60000, while
// 20000 passes. Text that is no number, empty values and arrays also read as 60000, but "25000" is
// accepted and stays a string.
TEST_F(Settings, ContextCharLimitFloor) {
  struct Case {
    Json stored;
    Json read;
  } cases[] = {{5000, 60000}, {20000, 20000}, {"abc", 60000}, {"25000", "25000"}, {0, 60000},
               {false, 60000}, {"", 60000},   {nullptr, 60000}, {Json::array(), 60000}};
  for (const auto& k : cases) {
    db::Connection c = db::connect();
    Json rec = {{"context_char_limit", k.stored}};
    db::write_settings_value(c, dump_json(rec));
    EXPECT_EQ(config::read_settings(c)["context_char_limit"], k.read) << k.stored;
    // The stored value is left as it was.
    EXPECT_EQ(parse_json_or(*db::read_settings_value(c), nullptr)["context_char_limit"], k.stored);
  }
}

TEST_F(Settings, WriteFillsDefaultsAndKeepsExtraKeys) {
  db::Connection c = db::connect();
  Json written = config::write_settings(c, {{"theme", "dark"}, {"ui_revision", 3}});
  // 17 is the 16 defaults plus ui_revision; theme replaces a default and adds nothing.
  EXPECT_EQ(written.size(), 17u);
  EXPECT_EQ(written["theme"], "dark");
  // Reading hands unknown keys through, so a read followed by a write does not lose them.
  Json again = config::write_settings(c, config::read_settings(c));
  EXPECT_EQ(again["ui_revision"], 3);
  EXPECT_EQ(config::read_settings(c)["theme"], "dark");
}

TEST_F(Settings, UnparsableRowReadsAsDefaults) {
  db::Connection c = db::connect();
  db::write_settings_value(c, "{not json");
  EXPECT_EQ(config::read_settings(c), config::DEFAULT_SETTINGS());
  // This parses, but it is not an object, so it is treated like broken text.
  db::write_settings_value(c, "[1,2]");
  EXPECT_EQ(config::read_settings(c), config::DEFAULT_SETTINGS());
}

// The part up to the comma is dropped before decoding. The target folder is created with its
// parents, and the name is the prefix, a dash and a generated part.
TEST_F(Settings, SaveUploadDecodesDataUrlPayload) {
  fs::path folder = data() / "recordings" / "deep";
  fs::path p = config::save_upload_base64("data:audio/webm;base64,aGVsbG8=", ".webm", folder, "rec");
  EXPECT_EQ(p.parent_path(), folder);
  EXPECT_TRUE(p.filename().string().starts_with("rec-"));
  EXPECT_EQ(p.extension(), ".webm");
  EXPECT_EQ(test::read_file(p), "hello");
}

TEST_F(Settings, SaveUploadRefusesBadPayloadWritingNothing) {
  fs::path folder = data() / "up";
  // Five characters cannot form complete base64 groups. The folder may exist after the refusal but
  // must hold no file.
  EXPECT_THROW(config::save_upload_base64("abcde", ".bin", folder, "x"), std::invalid_argument);
  EXPECT_FALSE(fs::exists(folder) && !fs::is_empty(folder));
}

TEST_F(Settings, SameMillisecondOverwrites) {
  // The generated part of the name comes from the time, so a frozen clock yields the same path
  // twice and the second upload replaces the first.
  qiva::set_clock_for_tests([] { return 1700000000.5; });
  fs::path a = config::save_upload_base64("YQ==", ".txt", data() / "u", "p");
  fs::path b = config::save_upload_base64("Yg==", ".txt", data() / "u", "p");
  qiva::set_clock_for_tests(nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(test::read_file(b), "b");
}
