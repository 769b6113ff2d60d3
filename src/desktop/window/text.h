// Text in the window, through SDL2_ttf with DejaVu Sans from fonts-dejavu-core:
// the progress screen's figures and the short notes drawn over a frame. Text
// goes only onto the window's renderer, after the frame is drawn, so it never
// reaches a saved or recorded frame.
#pragma once

#include <SDL.h>

#include <string>

typedef struct _TTF_Font TTF_Font;

class WindowText {
 public:
  // Opens the font at `pointSize`; without it (no font installed) nothing is drawn.
  explicit WindowText(int pointSize);
  ~WindowText();
  WindowText(const WindowText&) = delete;
  WindowText& operator=(const WindowText&) = delete;

  bool ok() const { return font_ != nullptr; }
  // `text` on a dark box centred on (centreX, centreY), at `alpha` (0 to 255).
  void draw(SDL_Renderer* renderer, const std::string& text, int centreX, int centreY, Uint8 alpha = 255) const;

 private:
  TTF_Font* font_ = nullptr;
};

// Where DejaVu Sans is looked for.
inline constexpr const char* fontPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                            "/usr/share/fonts/dejavu/DejaVuSans.ttf"};

// A short note over the frame, faded out after about two seconds.
struct Note {
  std::string text;
  Uint32 shownAt = 0;  // SDL_GetTicks() when it was shown
};
inline constexpr Uint32 noteShownMs = 1500;
inline constexpr Uint32 noteFadeMs = 500;

// The note's alpha at `now`: full while it is shown, then fading to 0.
Uint8 noteAlpha(const Note& note, Uint32 now);
