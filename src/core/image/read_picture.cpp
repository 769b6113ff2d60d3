// Reading: a picture file read whole with one bounded read, checked,
// decoded by the decoder the caller gives, and the default picture looked
// for where it may be.
#include "picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "picture_bytes.h"
#include "shown_name.h"

using namespace picture_bytes;

namespace {

RgbaPicture failed(std::string& error, std::string reason) {
  error = std::move(reason);
  return {};
}

// The program's own reader's pixels as RGBA, straight from the file's bytes,
// marked so that fitting keeps them exactly.
RgbaPicture rgbaFromBmp(const SourceImageView& image) {
  RgbaPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.exact = true;
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  const std::size_t stride = 3 * w + static_cast<std::size_t>(image.rowPadding);
  picture.rgba.resize(4 * w * h);
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* from = image.pixels.data() + (image.topDown ? row : h - 1 - row) * stride;
    std::uint8_t* to = picture.rgba.data() + 4 * w * row;
    for (std::size_t x = 0; x < w; ++x) {
      to[4 * x] = from[3 * x + 2];
      to[4 * x + 1] = from[3 * x + 1];
      to[4 * x + 2] = from[3 * x];
      to[4 * x + 3] = 255;
    }
  }
  return picture;
}

}  // namespace

bool readPictureFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const std::string prefix = "cannot read picture " + shownName(path) + ": ";
  const auto fail = [&](const std::string& reason) {
    error = prefix + reason;
    return false;
  };
  // What it is, before opening it: opening a FIFO with no writer would wait forever.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return fail(errno == ENOENT ? std::string("no such file") : std::string(std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return fail("it is a directory");
  if (S_ISFIFO(info.st_mode)) return fail("it is a FIFO, not a file");
  if (S_ISSOCK(info.st_mode)) return fail("it is a socket, not a file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return fail("it is a device, not a file");
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string("it cannot be opened (") + std::strerror(errno) + ")");
  // The same checks on what was opened, in case the name changed meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return fail("it is not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxPictureFileBytes) {
    close(fd);
    return fail("it is larger than " + std::to_string(maxPictureFileBytes >> 20) + " MiB");
  }
  // One bounded read: at most the limit, and one byte more to see a file that grew.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int reason = errno;
      close(fd);
      bytes.clear();
      return fail(std::string("reading failed (") + std::strerror(reason) + ")");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > maxPictureFileBytes) {
      close(fd);
      bytes.clear();
      return fail("it is larger than " + std::to_string(maxPictureFileBytes >> 20) + " MiB");
    }
  }
  close(fd);
  bytes.resize(got);
  error.clear();
  return true;
}

RgbaPicture readPicture(const std::filesystem::path& path, const PictureReader& decode, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readPictureFile(path, bytes, error)) return {};
  RgbaPicture picture = decode(bytes, error);
  if (!error.empty()) error = "cannot use picture " + shownName(path) + ": " + error;
  return picture;
}

RgbaPicture readPicture(const std::filesystem::path& path, Decoder decoder, std::string& error) {
  return readPicture(path, inThisProcess(decoder), error);
}

PictureReader inThisProcess(Decoder decoder) {
  return [decoder](Bytes bytes, std::string& error) { return decodePictureRgba(bytes, decoder, error); };
}

SourceImage loadPicture(const std::filesystem::path& path, Decoder decoder, std::int32_t width, std::int32_t height,
                        std::string& error) {
  const RgbaPicture picture = readPicture(path, decoder, error);
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}

RgbaPicture decodePictureRgba(Bytes bytes, Decoder decoder, std::string& error) {
  const PictureHeader header = checkPicture(bytes, error);
  if (!error.empty()) return {};
  if (isPlainBmp(bytes)) {
    SourceImageView view;
    if (!viewSourceImage(bytes, view, error)) return {};
    return rgbaFromBmp(view);
  }

  std::string reason;
  RgbaPicture picture = decoder(bytes, header.format, reason);
  if (picture.rgba.empty() && reason.starts_with(unreadableKind)) return failed(error, reason);
  if (picture.rgba.empty())
    return failed(error, std::string("the ") + formatName(header.format) + " is truncated or corrupt (" + reason + ")");
  if (!fitsDecodeLimit(picture.width, picture.height)) return failed(error, tooLarge(picture.width, picture.height));
  return picture;
}

SourceImage decodePicture(Bytes bytes, Decoder decoder, std::int32_t width, std::int32_t height, std::string& error) {
  const RgbaPicture picture = decodePictureRgba(bytes, decoder, error);
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}

std::vector<std::filesystem::path> defaultPictureCandidates(const std::filesystem::path& executableDir) {
  std::vector<std::filesystem::path> candidates{sourceImagePath()};
  if (!executableDir.empty()) {
    candidates.push_back(executableDir / "resources" / "source.bmp");
    candidates.push_back((executableDir / ".." / "share" / "pourtrait" / "source.bmp").lexically_normal());
  }
  return candidates;
}

RgbaPicture readDefaultPicture(const std::vector<std::filesystem::path>& candidates, const PictureReader& decode,
                               std::string& error) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec)) return readPicture(candidate, decode, error);
  }
  if (candidates.empty()) return failed(error, "cannot read the default picture: nowhere to look");
  readPicture(candidates.front(), decode, error);
  for (std::size_t k = 1; k < candidates.size(); ++k)
    error += (k == 1 ? "; also looked for " : " and ") + shownName(candidates[k]);
  return {};
}

SourceImage loadDefaultPicture(const std::vector<std::filesystem::path>& candidates, Decoder decoder,
                               std::int32_t width, std::int32_t height, std::string& error) {
  const RgbaPicture picture = readDefaultPicture(candidates, inThisProcess(decoder), error);
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}
