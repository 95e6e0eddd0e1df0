/*
 * Writes any byte string as a quoted JSON string literal, first replacing invalid UTF-8 through
 * utf8_lossy, then escaping quotes, backslashes and bytes below 0x20.
 */
#include "common/json_text.hpp"

#include "common/utf8_text.hpp"

namespace tolmek {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Plain bytes are copied in runs: for a, newline, b the run "a" is appended, then "\n", then the
  // tail "b" after the loop.
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  out.push_back('"');
  if (is_valid_utf8(bytes)) {
    append_escaped(out, bytes);
  } else {
    append_escaped(out, utf8_lossy(bytes));
  }
  out.push_back('"');
}

}  // namespace tolmek
