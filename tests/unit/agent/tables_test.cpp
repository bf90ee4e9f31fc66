/*
 * Pins the agent's constant lookups: the vendor label picked for a piece of model text, and the
 * wording kept per mode and permission key.
 */
#include <gtest/gtest.h>

#include "agent/tables.h"

namespace qiva::agent {
namespace {

// The argument is one text that may join a name and a URL. A match can sit inside a word, as in
// "my-gpt-proxy", and text that matches no row, the empty string included, gets the self-hosted
// label.
TEST(VendorName, FirstMatchingRowInTableOrder) {
  EXPECT_EQ(vendor_name("my-gpt-proxy"), "OpenAI");
  // deepseek's row comes first even when the URL names another vendor.
  EXPECT_EQ(vendor_name("deepseek-chat deepseek-chat https://api.openai.com/v1"), "DeepSeek（深度求索）");
  EXPECT_EQ(vendor_name("Qwen-Max"), "阿里云通义千问");
  EXPECT_EQ(vendor_name("我的 通义 模型"), "阿里云通义千问");
  EXPECT_EQ(vendor_name("Claude Sonnet"), "Anthropic Claude");
  EXPECT_EQ(vendor_name("local model http://127.0.0.1:8080/v1"), "自建 / OpenAI 兼容接口");
  EXPECT_EQ(vendor_name(""), "自建 / OpenAI 兼容接口");
}

TEST(ModeTables, NamesAndNotesPerMode) {
  // ASSERT ends the test here on a missing key, since the next line dereferences the pointer.
  ASSERT_NE(table_get(MODE_NAMES(), "plan"), nullptr);
  EXPECT_EQ(*table_get(MODE_NAMES(), "plan"), "先规划确认再执行");
  EXPECT_EQ(*table_get(MODE_NOTES(), "readonly"), "只能读取与检索，禁止写入/执行/联网");
  EXPECT_EQ(*table_get(PERMISSION_NAMES(), "unrestricted"), "完全放开（不弹出任何审批）");
  EXPECT_EQ(table_get(MODE_NAMES(), "other"), nullptr);
  EXPECT_EQ(DEFAULT_CONTEXT_WINDOW, 32768);
}

}  // namespace
}  // namespace qiva::agent
