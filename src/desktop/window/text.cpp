#include "text.h"

#include <SDL_ttf.h>

#include <algorithm>

WindowText::WindowText(int pointSize) {
  if (TTF_WasInit() == 0 && TTF_Init() != 0) return;
  for (const char* path : fontPaths)
    if ((font_ = TTF_OpenFont(path, pointSize)) != nullptr) break;
}

WindowText::~WindowText() {
  if (font_ != nullptr) TTF_CloseFont(font_);
  if (TTF_WasInit() != 0) TTF_Quit();
}

void WindowText::draw(SDL_Renderer* renderer, const std::string& text, int centreX, int centreY, Uint8 alpha) const {
  if (font_ == nullptr || text.empty() || alpha == 0) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{235, 235, 235, 255});
  if (surface == nullptr) return;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  const int pad = std::max(4, surface->h / 3);
  const SDL_Rect where{centreX - surface->w / 2, centreY - surface->h / 2, surface->w, surface->h};
  const SDL_Rect box{where.x - pad, where.y - pad / 2, where.w + 2 * pad, where.h + pad};
  SDL_FreeSurface(surface);
  if (texture == nullptr) return;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, static_cast<Uint8>(alpha * 3 / 5));
  SDL_RenderFillRect(renderer, &box);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  SDL_SetTextureAlphaMod(texture, alpha);
  SDL_RenderCopy(renderer, texture, nullptr, &where);
  SDL_DestroyTexture(texture);
}

Uint8 noteAlpha(const Note& note, Uint32 now) {
  if (note.text.empty()) return 0;
  const Uint32 age = now - note.shownAt;
  if (age <= noteShownMs) return 255;
  if (age >= noteShownMs + noteFadeMs) return 0;
  return static_cast<Uint8>(255 * (noteShownMs + noteFadeMs - age) / noteFadeMs);
}
