#include "picture_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode.h"
#include "decode_fence.h"
#include "faces.h"
#include "pipe_io.h"

namespace {

bool writeText(int fd, const std::string& text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  return writeAll(fd, &n, sizeof n) && writeAll(fd, text.data(), n);
}

bool readText(int fd, std::string& text, std::uint32_t longest) {
  std::uint32_t n = 0;
  if (!readAll(fd, &n, sizeof n) || n > longest) return false;
  text.assign(n, '\0');
  return readAll(fd, text.data(), n);
}

struct AnswerHeader {
  std::int32_t width = 0, height = 0;
  std::uint32_t exact = 0, faces = 0;
};
constexpr std::uint32_t mostFaces = 64;

bool sendAnswer(int fd, const LoadedPicture& loaded) {
  const AnswerHeader header{loaded.picture.width, loaded.picture.height, loaded.picture.exact ? 1u : 0u,
                            static_cast<std::uint32_t>(std::min<std::size_t>(loaded.faces.size(), mostFaces))};
  if (!writeText(fd, loaded.error) || !writeText(fd, loaded.faceProblem) || !writeAll(fd, &header, sizeof header))
    return false;
  for (std::uint32_t k = 0; k < header.faces; ++k) {
    const FaceBox& f = loaded.faces[k];
    const double box[4] = {f.x, f.y, f.width, f.height};
    if (!writeAll(fd, box, sizeof box)) return false;
  }
  return writeAll(fd, loaded.picture.rgba.data(), loaded.picture.rgba.size());
}

[[noreturn]] void serve(int requests, int answers) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program
  signal(SIGPIPE, SIG_IGN);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
  // Nothing of the program's output is this process's to write.
  if (const int devNull = open("/dev/null", O_WRONLY); devNull >= 0) dup2(devNull, STDOUT_FILENO), close(devNull);
  for (;;) {
    std::string path;
    std::uint8_t searchFace = 0;
    if (!readText(requests, path, 1u << 16) || !readAll(requests, &searchFace, 1)) _exit(0);
    if (!sendAnswer(answers, loadPictureFenced(path, searchFace != 0))) _exit(0);
  }
}

}  // namespace

LoadedPicture loadPictureFenced(const std::filesystem::path& path, bool searchFace) {
  LoadedPicture loaded;
  FaceAnswer answer;
  const PictureReader fenced = [&](std::span<const std::uint8_t> bytes, std::string& reason) {
    return decodeInChild([&](std::string& e) { return decodePictureRgba(bytes, decodeAnyPicture, e); },
                         decodingLimits(), reason, findFaces, searchFace ? &answer : nullptr);
  };
  loaded.picture = readPicture(path, fenced, loaded.error);
  if (!loaded.error.empty()) return loaded;
  loaded.faces = answer.faces;
  loaded.faceProblem = answer.problem;
  return loaded;
}

PictureServer::~PictureServer() {
  if (requests_ >= 0) close(requests_);
  if (answers_ >= 0) close(answers_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PictureServer::start(std::string& error) {
  int toServer[2], fromServer[2];
  if (pipe2(toServer, O_CLOEXEC) != 0) return error = std::strerror(errno), false;
  if (pipe2(fromServer, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    close(toServer[0]), close(toServer[1]);
    return false;
  }
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    error = std::strerror(errno);
    for (const int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]}) close(fd);
    return false;
  }
  if (pid_ == 0) {
    close(toServer[1]), close(fromServer[0]);
    serve(toServer[0], fromServer[1]);
  }
  close(toServer[0]), close(fromServer[1]);
  requests_ = toServer[1];
  answers_ = fromServer[0];
  signal(SIGPIPE, SIG_IGN);  // a server that died is said by ask(), not by a signal
  return true;
}

bool PictureServer::ask(const std::filesystem::path& path, bool searchFace) {
  const std::uint8_t search = searchFace ? 1 : 0;
  return requests_ >= 0 && writeText(requests_, path.native()) && writeAll(requests_, &search, 1);
}

bool PictureServer::answerReady(int milliseconds) const {
  pollfd watch{answers_, POLLIN, 0};
  return answers_ >= 0 && poll(&watch, 1, milliseconds) > 0;
}

LoadedPicture PictureServer::receive() {
  LoadedPicture loaded;
  AnswerHeader header;
  bool got = readText(answers_, loaded.error, 1u << 16) && readText(answers_, loaded.faceProblem, 1u << 16) &&
                   readAll(answers_, &header, sizeof header) && header.width >= 0 && header.height >= 0 &&
                   header.faces <= mostFaces &&
                   std::uint64_t(header.width) * std::uint64_t(header.height) * 4 <= maxDecodedBytes;
  for (std::uint32_t k = 0; got && k < header.faces; ++k) {
    double box[4];
    got = readAll(answers_, box, sizeof box);
    loaded.faces.push_back({box[0], box[1], box[2], box[3]});
  }
  if (got) {
    loaded.picture.width = header.width;
    loaded.picture.height = header.height;
    loaded.picture.exact = header.exact != 0;
    loaded.picture.rgba.resize(4 * static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height));
  }
  if (!got || !readAll(answers_, loaded.picture.rgba.data(), loaded.picture.rgba.size())) {
    loaded = {};
    loaded.error = "the picture server stopped";
  }
  return loaded;
}
