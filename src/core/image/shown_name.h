// File names as messages show them. A name may hold any byte but '/' and
// NUL: a newline would split one message into two lines, and an escape
// sequence would reach the terminal and act there. Control characters (C0,
// DEL and, UTF-8 encoded, C1) are written as escapes instead: \n, \r, \t,
// \x1b, \u009b. Everything else, other scripts included, stays as it is.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

inline std::string escapedControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0u;
    char escape[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      out += escape;
      ++k;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string shownName(const std::filesystem::path& path) { return escapedControls(path.native()); }
