#include "capture.h"

#include <SDL_image.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

#include "frame.h"
#include "shown_name.h"
#include "signals.h"

namespace {

// An SDL_RWops that appends what is written to a vector: SDL2_image encodes
// into memory, and the file is then written by code that checks every error.
struct GrowingBuffer {
  std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

size_t growingWrite(SDL_RWops* rw, const void* data, size_t size, size_t count) {
  auto* buffer = static_cast<GrowingBuffer*>(rw->hidden.unknown.data1);
  const std::size_t n = size * count;
  if (buffer->bytes->size() < buffer->at + n) buffer->bytes->resize(buffer->at + n);
  std::memcpy(buffer->bytes->data() + buffer->at, data, n);
  buffer->at += n;
  return count;
}

Sint64 growingSeek(SDL_RWops* rw, Sint64 offset, int whence) {
  auto* buffer = static_cast<GrowingBuffer*>(rw->hidden.unknown.data1);
  const Sint64 base = whence == RW_SEEK_SET ? 0 : whence == RW_SEEK_CUR ? static_cast<Sint64>(buffer->at)
                                                                         : static_cast<Sint64>(buffer->bytes->size());
  if (base + offset < 0) return -1;
  buffer->at = static_cast<std::size_t>(base + offset);
  return base + offset;
}

Sint64 growingSize(SDL_RWops* rw) {
  return static_cast<Sint64>(static_cast<GrowingBuffer*>(rw->hidden.unknown.data1)->bytes->size());
}

size_t noRead(SDL_RWops*, void*, size_t, size_t) { return 0; }

int growingClose(SDL_RWops* rw) {
  SDL_FreeRW(rw);
  return 0;
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

FrameSurface::FrameSurface(int width, int height)
    : surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888)),
      renderer(surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr) {}

FrameSurface::~FrameSurface() {
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
}

bool encodePng(SDL_Surface* surface, std::vector<std::uint8_t>& png, std::string& error) {
  png.clear();
  GrowingBuffer buffer{&png};
  SDL_RWops* rw = SDL_AllocRW();
  if (rw == nullptr) {
    error = SDL_GetError();
    return false;
  }
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->size = growingSize;
  rw->seek = growingSeek;
  rw->read = noRead;
  rw->write = growingWrite;
  rw->close = growingClose;
  rw->hidden.unknown.data1 = &buffer;
  if (IMG_SavePNG_RW(surface, rw, 1) != 0) {
    error = IMG_GetError();
    return false;
  }
  return true;
}

int createTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temporary, std::string& error) {
  // A new file of a unique name in the same folder, so that the rename stays
  // on one file system. mkstemps opens it with O_CREAT | O_EXCL: it never
  // follows a symbolic link or opens a file that someone put there first.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string extension = path.extension().string();
  std::string hidden(".");
  hidden.append(path.filename().string()).append("-XXXXXX").append(extension);
  std::string name = (folder / hidden).string();
  const int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
  if (fd < 0) {
    error = "cannot write " + shownName(path) + ": " + systemError();
    return -1;
  }
  // mkstemps makes it private (0600); the finished file gets the usual mode.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  fchmod(fd, 0666 & ~mask);
  temporary = name;
  rememberTemporary(temporary);
  return fd;
}

bool writeFileWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::filesystem::path temporary;
  const int fd = createTemporaryBeside(path, temporary, error);
  if (fd < 0) return false;
  const auto fail = [&](const std::string& reason) {
    error = "cannot write " + shownName(path) + ": " + reason;
    unlink(temporary.c_str());
    forgetTemporary();
    return false;
  };
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = n < 0 ? systemError() : "nothing could be written";
      close(fd);
      return fail(reason);
    }
    at += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return fail(systemError());
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return fail(systemError());
  forgetTemporary();
  return true;
}

bool saveFrame(FrameSurface& target, const std::filesystem::path& path, std::string& error) {
  if (!target.ok()) {
    error = "cannot write " + shownName(path) + ": no surface to draw on (" + SDL_GetError() + ")";
    return false;
  }
  drawFrame(target.renderer);
  SDL_RenderFlush(target.renderer);
  std::vector<std::uint8_t> png;
  if (!encodePng(target.surface, png, error)) {
    error = "cannot write " + shownName(path) + ": " + error;
    return false;
  }
  return writeFileWhole(path, png, error);
}

bool saveFrame(const FramePixels& frame, const std::filesystem::path& path, std::string& error) {
  if (frame.order != PixelOrder::xrgb || frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height) {
    error = "cannot write " + shownName(path) + ": no frame to write";
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(frame.pixels.data()), frame.width,
                                                            frame.height, 32, 4 * frame.width, SDL_PIXELFORMAT_RGB888);
  if (surface == nullptr) {
    error = "cannot write " + shownName(path) + ": " + SDL_GetError();
    return false;
  }
  std::vector<std::uint8_t> png;
  const bool encoded = encodePng(surface, png, error);
  SDL_FreeSurface(surface);
  if (!encoded) {
    error = "cannot write " + shownName(path) + ": " + error;
    return false;
  }
  return writeFileWhole(path, png, error);
}

bool checkWritableFile(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot write " + shownName(path) + ": it is a folder";
    return false;
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "cannot write " + shownName(path) + ": there is no folder " + shownName(folder);
    return false;
  }
  if (access(folder.c_str(), W_OK) != 0) {
    error = "cannot write " + shownName(path) + ": folder " + shownName(folder) + " is not writable";
    return false;
  }
  return true;
}

bool checkWritableFolder(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) std::filesystem::create_directory(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) {
    error = "cannot record into " + shownName(dir) + ": " + (ec ? ec.message() : "it is not a folder");
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    error = "cannot record into " + shownName(dir) + ": it is not writable";
    return false;
  }
  // Frames of two pours must never mix.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") {
      error = "cannot record into " + shownName(dir) + ": it already holds a recording (" + shownName(name) +
              "); remove its frame-*.png files or choose another folder";
      return false;
    }
  }
  return true;
}
