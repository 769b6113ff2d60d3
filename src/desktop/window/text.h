// Text in the window, through SDL2_ttf with DejaVu Sans from fonts-dejavu-core:
// the progress screen's figures and the short notes drawn over a frame. Text
// goes only onto the window's renderer, after the frame is drawn, so it never
// reaches a saved or recorded frame.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _TTF_Font TTF_Font;

// The width of one line of UTF-8 text, in pixels.
using TextWidth = std::function<int(const std::string&)>;

// `text` as lines no wider than `width`. Text that fits is left as it is.
// Otherwise each path in it (a word holding a '/'), the widest first, loses
// folders from its middle to "…" until the text fits, down to its first
// folder and its file name ("/tmp/…/notes.txt"); what is still too wide is
// wrapped at spaces, and a word wider than a line by itself loses its middle
// to "…", never inside a UTF-8 character. The file's name and what is said
// of it are what a note is for.
std::vector<std::string> fitText(const std::string& text, int width, const TextWidth& measure);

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
  // `lines`, each centred on centreX, on one dark box whose bottom edge is
  // where draw's box for one line centred on `centreY` would end.
  void draw(SDL_Renderer* renderer, const std::vector<std::string>& lines, int centreX, int centreY,
            Uint8 alpha = 255) const;
  // fitText with this font's widths, to fit a box `boxWidth` wide.
  std::vector<std::string> fit(const std::string& text, int boxWidth) const;

 private:
  int pad() const;
  TTF_Font* font_ = nullptr;
};

// Where DejaVu Sans is looked for.
inline constexpr const char* fontPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                            "/usr/share/fonts/dejavu/DejaVuSans.ttf"};

// A short note over the frame, faded out after about two seconds.
struct Note {
  std::string text;
  Uint32 shownAt = 0;              // SDL_GetTicks() when it was shown
  std::vector<std::string> lines;  // the text fitted to the window, once drawn
};
inline constexpr Uint32 noteShownMs = 1500;
inline constexpr Uint32 noteFadeMs = 500;

// The note's alpha at `now`: full while it is shown, then fading to 0.
Uint8 noteAlpha(const Note& note, Uint32 now);
