// Frames into files: a software renderer on a surface, drawn by the same
// drawFrame as the window, and PNG files written whole or not at all.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame_pixels.h"

// A frame-sized surface with a software renderer on it. Needs no display.
// 32 bits per pixel: SDL's software renderer draws geometry only at that depth.
struct FrameSurface {
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;

  FrameSurface(int width, int height);
  ~FrameSurface();
  FrameSurface(const FrameSurface&) = delete;
  FrameSurface& operator=(const FrameSurface&) = delete;
  bool ok() const { return renderer != nullptr; }
};

// The surface as a PNG file in memory (through SDL2_image). Same pixels, same bytes.
bool encodePng(SDL_Surface* surface, std::vector<std::uint8_t>& png, std::string& error);

// Creates a new, empty temporary file beside `path` with a unique name that
// keeps its extension (".NAME-XXXXXX.EXT"), never through a link or over a
// file already there. Returns its descriptor, or -1 with `error` set.
int createTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temporary, std::string& error);

// How writeNewFile puts its file in place without replacing another:
// renameat2's RENAME_NOREPLACE where the file system has it, else a hard
// link, else a name claimed with O_EXCL and renamed over. Each falls back to
// the next by itself; the later ones can be asked for, to test them.
enum class NoReplace { rename, link, claim };

// Writes `bytes` as a new file: `wanted`, or if a file of that name is there,
// NAME-2.EXT, NAME-3.EXT, ... whichever is free, never over one already there,
// even one made at the same moment. Written whole or not at all, as
// writeFileWhole; `written` is the name taken.
bool writeNewFile(const std::filesystem::path& wanted, const std::vector<std::uint8_t>& bytes,
                  std::filesystem::path& written, std::string& error, NoReplace method = NoReplace::rename);

// Writes `bytes` to a temporary file beside `path` and renames it into place,
// so that a failed write (a full disk, say) leaves no partial file behind: on
// any failure the temporary file is removed.
bool writeFileWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Draws the current pool with drawFrame into `target` and writes it to `path` as a PNG.
bool saveFrame(FrameSurface& target, const std::filesystem::path& path, std::string& error);

// Writes a frame's pixels to `path` as a PNG: the same bytes as the same
// pixels drawn into a FrameSurface.
bool saveFrame(const FramePixels& frame, const std::filesystem::path& path, std::string& error);

// The frame's pixels as a PNG in memory.
bool encodeFrame(const FramePixels& frame, std::vector<std::uint8_t>& png, std::string& error);

// --square: the part of the frame around the container, the height x height
// square in its middle (480 K x 480 K from x = 80 K). The container touches
// the frame's top and bottom, so nothing of the pour is left out.
FramePixels squareOf(const FramePixels& frame);

// A picture's name as output names carry it: its file name without the
// extension, each character other than ASCII letters, digits, '.', '_' and
// '-' made a '-' (a UTF-8 character as one), at most 60 characters. Empty
// for no picture (the default one).
std::string photoPart(const std::optional<std::filesystem::path>& picture);

// The names the program gives its outputs: "pourtrait-PHOTO-SEED-FRAME.png"
// with a frame (S), "pourtrait-PHOTO-SEED.EXT" without; no "PHOTO-" when
// photoPart is empty ("pourtrait-42-499.png").
std::string outputName(const std::optional<std::filesystem::path>& picture, std::uint32_t seed,
                       std::optional<std::int32_t> frame, const std::string& extension);

// A folder as a note in the window shows it: shownName, with the home
// folder written "~" ("~/Pictures").
std::string shownFolder(const std::filesystem::path& folder);

// Checks, before any work, that a file can be created at `path`: its folder
// exists, is a folder and is writable, and `path` is not itself a folder.
bool checkWritableFile(const std::filesystem::path& path, std::string& error);

// Checks that `dir` is a writable folder that holds no frame-*.png of an
// older recording, creating it if only it is missing.
bool checkWritableFolder(const std::filesystem::path& dir, std::string& error);
