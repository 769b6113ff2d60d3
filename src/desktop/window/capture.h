// Frames into files: a software renderer on a surface, drawn by the same
// drawFrame as the window, and PNG files written whole or not at all.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>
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

// Writes `bytes` to a temporary file beside `path` and renames it into place,
// so that a failed write (a full disk, say) leaves no partial file behind: on
// any failure the temporary file is removed.
bool writeFileWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Draws the current pool with drawFrame into `target` and writes it to `path` as a PNG.
bool saveFrame(FrameSurface& target, const std::filesystem::path& path, std::string& error);

// Writes a frame's pixels to `path` as a PNG: the same bytes as the same
// pixels drawn into a FrameSurface.
bool saveFrame(const FramePixels& frame, const std::filesystem::path& path, std::string& error);

// Checks, before any work, that a file can be created at `path`: its folder
// exists, is a folder and is writable, and `path` is not itself a folder.
bool checkWritableFile(const std::filesystem::path& path, std::string& error);

// Checks that `dir` is a writable folder that holds no frame-*.png of an
// older recording, creating it if only it is missing.
bool checkWritableFolder(const std::filesystem::path& dir, std::string& error);
