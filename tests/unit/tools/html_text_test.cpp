/*
 * Checks the decoding of character references and two ways of turning HTML into text: one for
 * short fragments, which decodes references, and one for whole pages, which drops script and style
 * and leaves references as written.
 */
#include "tools/html_text.h"

#include <gtest/gtest.h>

using namespace qiva::tools;

TEST(HtmlRefs, DecodesAsTheStandardSays) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;p&gt;", "<p>"},
      {"&amp", "&"},                       // listed without ";" too
      {"&ampx", "&x"},                     // longest known prefix
      {"&notit;", "\xC2\xACit;"},          // "not" is a prefix name, "notit;" is none
      {"&notin;", "\xE2\x88\x89"},
      {"&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8"},  // two code points
      {"&nosuch;", "&nosuch;"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#65", "A"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#128;", "\xE2\x82\xAC"},          // windows-1252 fix-up
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#1;", ""},                        // dropped code point
      {"&#;&#x;", "&#;&#x;"},
      {"& amp;", "& amp;"},
      {"&&amp;", "&&"},
      {"中&nbsp;文", "中\xC2\xA0文"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_refs(c.in), c.out) << c.in;
}

TEST(HtmlText, PlainTextRemovesTagsDecodesAndCollapses) {
  // Tags go without leaving a space, so wor and ld join up. The ideographic space U+3000 collapses
  // like ordinary white space.
  EXPECT_EQ(_plain_text("  <b>Hello</b>\n\t<i>wor</i>ld &amp;\u3000 more  "), "Hello world & more");
  EXPECT_EQ(_plain_text("a &lt;b&gt; c"), "a <b> c");  // decoded after tags went
  EXPECT_EQ(_plain_text("x < y"), "x < y");            // no tag end
  EXPECT_EQ(_plain_text(""), "");
}

TEST(HtmlText, PageTextDropsScriptAndStyleAndKeepsReferences) {
  // Tag names match in any letter case and a closing tag may hold a space, but <scripts> is a
  // different tag, so its content stays.
  std::string page =
      "<html><head><STYLE type=\"text/css\">body{color:red}</style>"
      "<script>var secret = '<b>hidden</b>';</SCRIPT ></head>"
      "<body><p>Fish &amp; chips</p>\n<div>second</div><scripts>kept</scripts>"
      "<noscript>ns</noscript></body></html>";
  EXPECT_EQ(html_page_text(page), "Fish &amp; chips second kept ns");
}

TEST(HtmlText, UnclosedScriptRunsToTheEnd) {
  // Without a closing tag there is no known end, so the rest of the page is dropped.
  EXPECT_EQ(html_page_text("<p>before</p><script>alert('x')"), "before");
}
