#include "capture.h"

#include <SDL_image.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// Writes all of `bytes` to `fd`: "" when done, else why not.
std::string writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? systemError() : "nothing could be written";
    at += static_cast<std::size_t>(n);
  }
  return "";
}

bool unsupported(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP; }

// Puts the whole file `from` at `to` unless something is there already, in
// one step that no other writer can come between: 0 when done, EEXIST when
// the name is taken, else the error. A method the file system lacks gives
// way to the next one for good (`method` changes).
int placeWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, NoReplace& method) {
  if (method == NoReplace::rename) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!unsupported(errno)) return errno;
    method = NoReplace::link;
  }
  if (method == NoReplace::link) {
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return 0;
    }
    if (!unsupported(errno) && errno != EPERM) return errno;  // (EPERM: a file system without hard links)
    method = NoReplace::claim;
  }
  // The name is ours once O_EXCL has made it: the rename then replaces only our own empty file.
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  close(fd);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    unlink(to.c_str());
    return code;
  }
  return 0;
}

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

namespace {

// `bytes` written whole into a temporary file beside `path`, and closed.
// Returns how to give up on it: `fail(reason)` says the reason for `path`,
// removes the temporary file and returns false.
struct Temporary {
  std::filesystem::path name;
  const std::filesystem::path& path;
  std::string& error;
  bool fail(const std::string& reason) const {
    error = "cannot write " + shownName(path) + ": " + reason;
    if (!name.empty()) unlink(name.c_str());
    forgetTemporary();
    return false;
  }
};

bool writeTemporary(Temporary& temporary, const std::vector<std::uint8_t>& bytes) {
  const int fd = createTemporaryBeside(temporary.path, temporary.name, temporary.error);
  if (fd < 0) {
    temporary.name.clear();
    return false;
  }
  if (const std::string reason = writeAll(fd, bytes); !reason.empty()) {
    close(fd);
    return temporary.fail(reason);
  }
  if (close(fd) != 0) return temporary.fail(systemError());
  return true;
}

}  // namespace

bool writeFileWhole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  Temporary temporary{{}, path, error};
  if (!writeTemporary(temporary, bytes)) return false;
  if (std::rename(temporary.name.c_str(), path.c_str()) != 0) return temporary.fail(systemError());
  forgetTemporary();
  return true;
}

bool writeNewFile(const std::filesystem::path& wanted, const std::vector<std::uint8_t>& bytes,
                  std::filesystem::path& written, std::string& error, NoReplace method) {
  Temporary temporary{{}, wanted, error};
  if (!writeTemporary(temporary, bytes)) return false;
  // The file is whole before it takes a name: whichever name it gets, no
  // one ever sees it half written.
  const std::filesystem::path folder = wanted.parent_path();
  const std::string stem = wanted.stem().string(), extension = wanted.extension().string();
  for (int n = 1; n <= 9999; ++n) {
    const std::filesystem::path name = n == 1 ? wanted : folder / (stem + "-" + std::to_string(n) + extension);
    const int placed = placeWithoutReplacing(temporary.name, name, method);
    if (placed == 0) {
      forgetTemporary();
      written = name;
      return true;
    }
    if (placed != EEXIST) return temporary.fail(std::strerror(placed));
  }
  return temporary.fail("every name up to " + stem + "-9999" + extension + " is taken");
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

bool encodeFrame(const FramePixels& frame, std::vector<std::uint8_t>& png, std::string& error) {
  if (frame.order != PixelOrder::xrgb || frame.pixels.size() != static_cast<std::size_t>(frame.width) * frame.height) {
    error = "no frame to write";
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(frame.pixels.data()), frame.width,
                                                            frame.height, 32, 4 * frame.width, SDL_PIXELFORMAT_RGB888);
  if (surface == nullptr) {
    error = SDL_GetError();
    return false;
  }
  const bool encoded = encodePng(surface, png, error);
  SDL_FreeSurface(surface);
  return encoded;
}

bool saveFrame(const FramePixels& frame, const std::filesystem::path& path, std::string& error) {
  std::vector<std::uint8_t> png;
  if (!encodeFrame(frame, png, error)) {
    error = "cannot write " + shownName(path) + ": " + error;
    return false;
  }
  return writeFileWhole(path, png, error);
}

FramePixels squareOf(const FramePixels& frame) {
  const std::int32_t side = std::min(frame.width, frame.height);
  const std::int32_t left = (frame.width - side) / 2, top = (frame.height - side) / 2;
  FramePixels square(side, side, frame.order);
  for (std::int32_t y = 0; y < side; ++y)
    std::copy_n(frame.pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * frame.width + left, side,
                square.pixels.begin() + static_cast<std::ptrdiff_t>(y) * side);
  return square;
}

std::string photoPart(const std::optional<std::filesystem::path>& picture) {
  if (!picture) return "";
  const std::string name = picture->filename().stem().string();
  constexpr std::size_t longest = 60;
  std::string part;
  for (std::size_t k = 0; k < name.size() && part.size() < longest; ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    // A UTF-8 character's continuation bytes follow its lead byte: it is one '-'.
    if ((c & 0xc0) == 0x80 && k > 0 && static_cast<unsigned char>(name[k - 1]) >= 0x80) continue;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    part += kept ? static_cast<char>(c) : '-';
  }
  return part;
}

std::string outputName(const std::optional<std::filesystem::path>& picture, std::uint32_t seed,
                       std::optional<std::int32_t> frame, const std::string& extension) {
  const std::string photo = photoPart(picture);
  std::string name("pourtrait-");
  if (!photo.empty()) name.append(photo).append("-");
  name.append(std::to_string(seed));
  if (frame) name.append("-").append(std::to_string(*frame));
  return name.append(extension);
}

std::string shownFolder(const std::filesystem::path& folder) {
  const char* home = std::getenv("HOME");
  std::string name = folder.native();
  if (home != nullptr && home[0] == '/') {
    std::string prefix(home);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/" && (name == prefix || (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                                              name[prefix.size()] == '/')))
      name.replace(0, prefix.size(), "~");
  }
  return escapedControls(name);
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
