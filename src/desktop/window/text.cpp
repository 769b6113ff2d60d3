#include "text.h"

#include <SDL_ttf.h>

#include <algorithm>
#include <cstddef>

namespace {

const std::string ellipsis = "\u2026";

std::vector<std::string> split(const std::string& text, char at, bool keepEmpty) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : text) {
    if (c != at) {
      part += c;
      continue;
    }
    if (keepEmpty || !part.empty()) parts.push_back(part);
    part.clear();
  }
  if (keepEmpty || !part.empty()) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to, const std::string& with) {
  std::string text;
  for (std::size_t k = from; k < to; ++k) text += (k == from ? "" : with) + parts[k];
  return text;
}

// A word holding a path, in its shorter forms: the folders after its first
// one dropped from the left, the nearest to the file's name kept longest.
struct PathWord {
  std::size_t word = 0;
  std::vector<std::string> parts;  // between the '/'s; the file's name last
  std::ptrdiff_t head = 1;         // parts always kept in front: an absolute path's "" and first folder

  std::ptrdiff_t middle() const { return static_cast<std::ptrdiff_t>(parts.size()) - 1 - head; }
  std::string form(std::ptrdiff_t dropped) const {
    const auto n = parts.size(), kept = static_cast<std::size_t>(head + dropped);
    std::string text = join(parts, 0, static_cast<std::size_t>(head), "/") + "/" + ellipsis + "/";
    if (kept < n - 1) text += join(parts, kept, n - 1, "/") + "/";
    return text + parts.back();
  }
};

// Where each UTF-8 character of `word` begins, and its end.
std::vector<std::size_t> characterStarts(const std::string& word) {
  std::vector<std::size_t> starts;
  for (std::size_t k = 0; k < word.size(); ++k)
    if ((static_cast<unsigned char>(word[k]) & 0xC0) != 0x80) starts.push_back(k);
  starts.push_back(word.size());
  return starts;
}

// `word` with as much of its middle given up to "…" as it takes to fit.
std::string cutMiddle(const std::string& word, int width, const TextWidth& measure) {
  const std::vector<std::size_t> starts = characterStarts(word);
  const std::size_t count = starts.size() - 1;
  const auto kept = [&](std::size_t keep) {
    const std::size_t front = (keep + 1) / 2, back = keep / 2;
    return word.substr(0, starts[front]) + ellipsis + word.substr(starts[count - back]);
  };
  // The most characters kept that fit (the widths grow with them).
  std::size_t lo = 0, hi = count == 0 ? 0 : count - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (measure(kept(mid)) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return kept(lo);
}

// A word wider than a line by itself, made to fit: a path by its file's name
// alone, and that cut in the middle if it must be.
std::string squeezed(const std::string& word, int width, const TextWidth& measure) {
  const std::size_t slash = word.rfind('/');
  if (slash == std::string::npos || slash + 1 == word.size()) return cutMiddle(word, width, measure);
  const std::string name = word.substr(slash + 1), named = ellipsis + "/" + name;
  return measure(named) <= width ? named : cutMiddle(name, width, measure);
}

}  // namespace

std::vector<std::string> fitText(const std::string& text, int width, const TextWidth& measure) {
  if (measure(text) <= width) return {text};
  std::vector<std::string> words = split(text, ' ', false);
  const auto fits = [&] { return measure(join(words, 0, words.size(), " ")) <= width; };

  std::vector<PathWord> paths;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (words[k].find('/') == std::string::npos) continue;
    PathWord p{k, split(words[k], '/', true)};
    p.head = p.parts.front().empty() ? 2 : 1;
    if (p.middle() >= 1) paths.push_back(std::move(p));
  }
  std::stable_sort(paths.begin(), paths.end(), [&](const PathWord& a, const PathWord& b) {
    return measure(words[a.word]) > measure(words[b.word]);
  });
  for (const PathWord& p : paths) {
    if (fits()) break;
    // The fewest folders dropped with which the text fits, or all of them.
    std::ptrdiff_t lo = 1, hi = p.middle();
    words[p.word] = p.form(hi);
    if (!fits()) continue;
    while (lo < hi) {
      const std::ptrdiff_t mid = (lo + hi) / 2;
      words[p.word] = p.form(mid);
      if (fits())
        hi = mid;
      else
        lo = mid + 1;
    }
    words[p.word] = p.form(lo);
  }
  if (fits()) return {join(words, 0, words.size(), " ")};

  // Still too wide: a line at a time, at spaces.
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& word : words) {
    const std::string longer = line.empty() ? word : line + " " + word;
    if (measure(longer) <= width) {
      line = longer;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line = measure(word) <= width ? word : squeezed(word, width, measure);
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

WindowText::WindowText(int pointSize) {
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return;
  for (const char* path : fontPaths)
    if ((font_ = TTF_OpenFont(path, pointSize)) != nullptr) break;
}

WindowText::~WindowText() {
  if (font_ != nullptr) TTF_CloseFont(font_);
  if (TTF_WasInit() != 0) TTF_Quit();
}

int WindowText::pad() const { return std::max(4, TTF_FontHeight(font_) / 3); }

void WindowText::draw(SDL_Renderer* renderer, const std::string& text, int centreX, int centreY, Uint8 alpha) const {
  draw(renderer, std::vector<std::string>{text}, centreX, centreY, alpha);
}

void WindowText::draw(SDL_Renderer* renderer, const std::vector<std::string>& lines, int centreX, int centreY,
                      Uint8 alpha) const {
  if (font_ == nullptr || alpha == 0) return;
  std::vector<SDL_Texture*> textures;
  std::vector<SDL_Rect> places;
  const int height = TTF_FontHeight(font_), skip = TTF_FontLineSkip(font_);
  // Upwards from the last line, which sits where a single line would.
  int top = centreY - height / 2 - skip * (static_cast<int>(lines.size()) - 1);
  for (const std::string& text : lines) {
    if (text.empty()) continue;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{235, 235, 235, 255});
    if (surface == nullptr) continue;
    places.push_back({centreX - surface->w / 2, top, surface->w, surface->h});
    textures.push_back(SDL_CreateTextureFromSurface(renderer, surface));
    SDL_FreeSurface(surface);
    top += skip;
  }
  if (!places.empty()) {
    SDL_Rect all = places.front();
    for (const SDL_Rect& r : places) SDL_UnionRect(&all, &r, &all);
    const int p = pad();
    const SDL_Rect box{all.x - p, all.y - p / 2, all.w + 2 * p, all.h + p};
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, static_cast<Uint8>(alpha * 3 / 5));
    SDL_RenderFillRect(renderer, &box);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  }
  for (std::size_t k = 0; k < textures.size(); ++k) {
    if (textures[k] == nullptr) continue;
    SDL_SetTextureAlphaMod(textures[k], alpha);
    SDL_RenderCopy(renderer, textures[k], nullptr, &places[k]);
    SDL_DestroyTexture(textures[k]);
  }
}

std::vector<std::string> WindowText::fit(const std::string& text, int boxWidth) const {
  if (font_ == nullptr) return {text};
  const TextWidth measure = [this](const std::string& line) {
    int w = 0, h = 0;
    return line.empty() || TTF_SizeUTF8(font_, line.c_str(), &w, &h) != 0 ? 0 : w;
  };
  return fitText(text, boxWidth - 2 * pad(), measure);
}

Uint8 noteAlpha(const Note& note, Uint32 now) {
  if (note.text.empty()) return 0;
  const Uint32 age = now - note.shownAt;
  if (age <= noteShownMs) return 255;
  if (age >= noteShownMs + noteFadeMs) return 0;
  return static_cast<Uint8>(255 * (noteShownMs + noteFadeMs - age) / noteFadeMs);
}
