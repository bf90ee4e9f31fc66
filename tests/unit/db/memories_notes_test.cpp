/*
 * Checks the storage of memories and notes: how a search ranks and scopes memories, and which note
 * fields an update may change. The fixture's clock moves one second per reading, which gives
 * records distinct times and makes newest-first orders exact.
 */
#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/memories.h"
#include "db/notes.h"
#include "support/store_fixture.h"

using namespace qiva;

class MemoriesNotes : public test::StoreTest {
 protected:
  void SetUp() override {
    // The base prepares the store first; the stepping clock takes over afterwards.
    StoreTest::SetUp();
    qiva::set_clock_for_tests([t = 2000000000.0]() mutable { return t += 1.0; });
  }
  // The clock is shared by the process, so later tests need the real one back.
  void TearDown() override { qiva::set_clock_for_tests(nullptr); }
  std::vector<std::string> search(const std::string& project, const std::string& q, size_t limit = 5) {
    auto c = db::connect();
    std::vector<std::string> out;
    for (auto& m : db::search_memories(c, project, q, limit)) out.push_back(m["content"]);
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(MemoriesNotes, SearchScoresAndOrder) {
  db::add_memory("p", "deploy the web server");
  db::add_memory("p", "server room key");
  db::add_memory("p", "lunch");
  db::add_memory("p", "web server config");
  // The first memory holds both words. The other two hold only "server" and tie, so the later one
  // comes first; "lunch" scores nothing and is left out.
  EXPECT_EQ(search("p", "deploy server"), (V{"deploy the web server", "web server config", "server room key"}));
  // "web server config": two words plus three for the whole query.
  EXPECT_EQ(search("p", "web server")[0], "web server config");
  EXPECT_EQ(search("p", ""), V{});
  // The limit is applied after ranking, so the best match is the one kept.
  EXPECT_EQ(search("p", "deploy server", 1), V{"deploy the web server"});
}

TEST_F(MemoriesNotes, SingleLetterQueryOnlyWholeQuery) {
  db::add_memory("p", "banana");
  db::add_memory("p", "xyz");
  // A single letter is not scored as a word, so "banana" is found only because it contains the
  // whole query.
  EXPECT_EQ(search("p", "a"), V{"banana"});
}

TEST_F(MemoriesNotes, TagsScopeAndNewestFirst) {
  db::add_memory("A", "restart the ops box", "urgent,ops");
  db::add_memory("A", "global fact about Deploys", "", "global");
  db::add_memory("B", "other project deploys", "");
  // The word appears in the tags and not in the content, and case is ignored.
  EXPECT_EQ(search("A", "URGENT"), V{"restart the ops box"});
  // A search in B also sees the global memory saved under A. Both score the same, so the newer
  // comes first.
  EXPECT_EQ(search("B", "deploys"), (V{"other project deploys", "global fact about Deploys"}));
  // Listing is stricter than searching: the global memory of A is not counted under B, while no
  // argument lists all projects.
  EXPECT_EQ(db::list_memories("B").size(), 1u);
  EXPECT_EQ(db::list_memories().size(), 3u);
  EXPECT_EQ(db::list_memories()[0]["content"], "other project deploys");
  // Chinese text without spaces is one word.
  db::add_memory("A", "部署到测试服务器");
  // With no spaces to split on, the query is found as a substring of the stored text.
  EXPECT_EQ(search("A", "测试服务器"), V{"部署到测试服务器"});
}

TEST_F(MemoriesNotes, DeleteMemory) {
  Json m = db::add_memory("p", "x fact");
  EXPECT_EQ(m.size(), 6u);
  db::delete_memory(m["id"]);
  // Deleting an unknown id is not an error.
  db::delete_memory("mem-nothing");
  EXPECT_TRUE(db::list_memories().empty());
}

TEST_F(MemoriesNotes, UpsertNoteKeepsProjectAndSession) {
  // An empty id means a new note; passing the id back updates that row.
  Json n = db::upsert_note("", "t", "c", "proj-1", "sess-1", "/rec/a.webm");
  EXPECT_TRUE(n["id"].get<std::string>().starts_with("note-"));
  Json again = db::upsert_note(n["id"], "t2", "c2", "proj-2", "sess-2", "");
  EXPECT_EQ(again["project_id"], "proj-2");  // the answer shows the arguments
  Json stored = db::get_note(n["id"]);
  EXPECT_EQ(stored["title"], "t2");
  EXPECT_EQ(stored["content"], "c2");
  // Project and session are fixed when the note is created. The update ignores its new values for
  // them, so read the note again when the stored owner matters.
  EXPECT_EQ(stored["project_id"], "proj-1");
  EXPECT_EQ(stored["session_id"], "sess-1");
  // Unlike the owner, the audio path is overwritten, even by an empty value.
  EXPECT_EQ(stored["audio_path"], "");
  // Strictly less works because the clock steps: created_at stays and updated_at moves on.
  EXPECT_LT(stored["created_at"].get<double>(), stored["updated_at"].get<double>());
  db::upsert_note("", "other", "x", "proj-2");
  EXPECT_EQ(db::list_notes("proj-1").size(), 1u);
  EXPECT_EQ(db::list_notes()[0]["title"], "other");
  db::delete_note(n["id"]);
  EXPECT_EQ(db::list_notes().size(), 1u);
}
