// File names as messages show them. A name may hold any byte but '/' and
// NUL: a newline would split one message into two lines, an escape sequence
// would reach the terminal and act there, a bidirectional control would
// reorder the rest of the line on screen, and a byte that is not UTF-8 is
// drawn as whatever the terminal makes of it. So these are written as escapes:
// control characters (C0 and DEL as \n, \r, \t, \x1b; C1 as \u009b), the
// bidirectional embeddings, overrides and isolates (\u202e, \u2066), and
// every byte of invalid UTF-8 (\xff). Everything else, other scripts
// included, stays as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace shown_name_detail {

// The length of the well-formed UTF-8 sequence at `k`, or 0; its code point in `cp`.
inline std::size_t utf8Sequence(std::string_view text, std::size_t k, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(k);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xbf;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xc2 && c <= 0xdf) {
    length = 2, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3, cp = c & 0x0f;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4, cp = c & 0x07;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(k + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return 0;
    cp = (cp << 6) | (next & 0x3f);
  }
  return length;
}

inline bool isBidiControl(std::uint32_t cp) { return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069); }

}  // namespace shown_name_detail

inline std::string escapedControls(std::string_view text) {
  using namespace shown_name_detail;
  std::string out;
  out.reserve(text.size());
  char escape[12];
  for (std::size_t k = 0; k < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = utf8Sequence(text, k, cp);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[k]));
      out += escape;
      ++k;
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(cp));
      out += escape;
    } else if ((cp >= 0x80 && cp <= 0x9f) || isBidiControl(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out.append(text.substr(k, length));
    }
    k += length;
  }
  return out;
}

inline std::string shownName(const std::filesystem::path& path) { return escapedControls(path.native()); }

// `text` as one shell word that gives back its very bytes: plain names as
// they are, others in single quotes, and a name that escapedControls would
// change in bash's $'...' with each such byte as \xHH, so that the word is
// as inert on screen as the name shown and still names the same file.
inline std::string shellWord(std::string_view text) {
  const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789._-/+,") == std::string_view::npos;
  if (plain) return std::string(text);
  std::string word;
  if (escapedControls(text) == text) {
    word = "'";
    for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }
  using namespace shown_name_detail;
  word = "$'";
  char escape[12];
  for (std::size_t k = 0; k < text.size();) {
    std::uint32_t cp = 0;
    std::size_t length = utf8Sequence(text, k, cp);
    const bool shown = length > 0 && cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp <= 0x9f) && !isBidiControl(cp);
    if (!shown) {
      if (length == 0) length = 1;
      for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[k + i]));
        word += escape;
      }
    } else if (cp == '\\' || cp == '\'') {
      word += '\\';
      word += static_cast<char>(cp);
    } else {
      word.append(text.substr(k, length));
    }
    k += length;
  }
  return word + "'";
}
