// Turning HTML into plain text: character-reference decoding (every HTML5
// named reference, decimal and hexadecimal), the search results' plain text
// and the fetched page's text.
#pragma once
#include <string>
#include <string_view>

namespace qiva::tools {

// Decodes HTML character references as the HTML5 standard does: named ones
// with or without ";" where the standard allows it (the longest known name
// wins), "&#…;" and "&#x…;" with the standard's replacements for invalid
// numbers. Text that is no reference stays as written.
std::string decode_html_refs(std::string_view s);

// Every run of white space (Unicode) turned into one blank, ends trimmed.
std::string collapse_spaces(std::string_view s);

// A search result's text: tags ("<" up to the next ">") removed, references
// decoded, white space collapsed and trimmed.
std::string _plain_text(std::string_view fragment);

// A fetched page's text: script and style elements removed with their
// content, every other tag replaced with a blank, white space collapsed and
// trimmed. References are left as written.
std::string html_page_text(std::string_view html);

}  // namespace qiva::tools
