/*
 * Checks where the program keeps its data and what it puts there on start. The root comes from an
 * environment variable or from the source tree, and ensure_layout then fills it with folders and
 * sample files. Environment guards and temporary folders keep most cases away from real user data.
 */
#include "config/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace qiva;
using qiva::test::ScopedEnv;
using qiva::test::TempDir;
namespace fs = std::filesystem;

// data_root does more than compute a path: it also creates the directory, which does not exist
// before the call.
TEST(DataRoot, TildeExpandsToHomeAndIsCreated) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv d("QIVA_DATA_DIR", "~/qiva-data");
  fs::path root = config::data_root();
  EXPECT_EQ(root, home.path() / "qiva-data");
  EXPECT_TRUE(fs::is_directory(root));
}

TEST(DataRoot, DevelopmentRunUsesSourceTreeData) {
  // An empty value counts as unset, so the lookup moves on to the development default.
  ScopedEnv d("QIVA_DATA_DIR", "");
  EXPECT_FALSE(config::is_packaged());
  fs::path root = config::data_root();
  // canonical throws for a path that does not exist, so it has to come after data_root.
  EXPECT_EQ(root, fs::canonical(fs::path(QIVA_SOURCE_ROOT) / "data"));
}

TEST(DataRoot, LegacyBasesFollowLocalAppData) {
  ScopedEnv l("LOCALAPPDATA", "/x/base");
  EXPECT_EQ(config::default_data_dir(), fs::path("/x/base/Qiva/data"));
  EXPECT_EQ(config::legacy_data_dir(), fs::path("/x/base/HestanAgent/data"));
}

// The filter applies at each level of the copy, not just at the top: workspace/deep/webview is
// left out although its parents are copied. The database, the account file and ordinary workspace
// files must come through.
TEST(DataRoot, LegacyCopySkipsWebViewFolders) {
  TempDir t;
  fs::path legacy = t / "old";
  test::write_file(legacy / "qiva.db", "db");
  test::write_file(legacy / "account.json", "{}");
  test::write_file(legacy / "webview" / "cookie", "x");
  test::write_file(legacy / "webview-profile" / "p", "x");
  test::write_file(legacy / "workspace" / "deep" / "webview" / "y", "x");
  test::write_file(legacy / "workspace" / "a.txt", "a");
  config::copy_legacy_tree(legacy, t / "new");
  EXPECT_EQ(test::read_file(t / "new" / "qiva.db"), "db");
  EXPECT_TRUE(fs::exists(t / "new" / "account.json"));
  EXPECT_TRUE(fs::exists(t / "new" / "workspace" / "a.txt"));
  EXPECT_FALSE(fs::exists(t / "new" / "webview"));
  EXPECT_FALSE(fs::exists(t / "new" / "webview-profile"));
  EXPECT_FALSE(fs::exists(t / "new" / "workspace" / "deep" / "webview"));
}

class Layout : public ::testing::Test {
 protected:
  TempDir t;
  // Built from t, so it has to be declared after it.
  ScopedEnv d{"QIVA_DATA_DIR", (t.path() / "data").string()};
};

TEST_F(Layout, CreatesFoldersAndSamplesOnce) {
  Json paths = config::ensure_layout();
  std::vector<std::string> keys;
  for (auto it = paths.begin(); it != paths.end(); ++it) keys.push_back(it.key());
  // The keys are compared in order, so adding or moving a folder in the returned object changes
  // this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "workspace", "logs", "recordings", "extensions", "exports", "tmp"}));
  fs::path ws = t / "data" / "workspace";
  std::string readme = test::read_file(ws / "README.md");
  EXPECT_EQ(readme,
            "# Welcome to Qiva\n\n这是 Qiva 首次启动自动创建的工作区。\n\n- `notes/` 存放速记导出\n"
            "- 你可以在左侧项目菜单中把任意本地目录添加为工作区\n- 所有文件操作均被限制在当前工作区内，并写入审计日志\n");
  EXPECT_TRUE(test::read_file(ws / "notes" / "welcome.md").starts_with("# 快速上手\n\n1. "));
  EXPECT_NE(test::read_file(ws / "src" / "hello.py").find("def greet"), std::string::npos);
  // A sample is written only where the file is missing. The second ensure_layout must leave this
  // edit alone, or each start would undo the user's changes.
  test::write_file(ws / "src" / "hello.py", "changed");
  config::ensure_layout();
  EXPECT_EQ(test::read_file(ws / "src" / "hello.py"), "changed");
}

TEST_F(Layout, LegacyReadmeIsRewrittenOthersKept) {
  fs::path readme = t / "data" / "workspace" / "README.md";
  // The old title is recognised after leading blank lines and spaces.
  test::write_file(readme, "\n\n  # Welcome to Hestan Agent\nold");
  config::ensure_layout();
  // The replacement has its own wording, different from the first-run README, so this text shows
  // that the rewrite branch ran.
  EXPECT_NE(test::read_file(readme).find("这是 Qiva 的工作区。"), std::string::npos);
  // Here the old title is only on the second line. The text does not begin with it, so it counts
  // as the user's own file and stays as it is.
  test::write_file(readme, "# My notes\n# Welcome to Hestan Agent");
  config::ensure_layout();
  EXPECT_EQ(test::read_file(readme), "# My notes\n# Welcome to Hestan Agent");
}
