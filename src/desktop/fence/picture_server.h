// Pictures asked for after start-up (a batch, a file dropped on the window,
// Tab to the next one) are decoded and searched for a face behind the fence
// as the first one is. The fence forks a child per picture, and forking is
// safe only from a process without the window's threads and locks: so a
// small server process is forked at start-up, before SDL, the pool or any
// thread exists, and it forks the fenced child for each request.
//
// The server works ahead: it keeps as many children going at once as the
// program may use cores, each under the fence's own limits, on the pictures
// asked for and then on those it was told are likely next (the window's Tab
// list), and holds what they decoded, up to 1 GiB of pixels beyond the answer
// being sent, until it is asked for. Answers come back in the order asked,
// over a pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "decode_fence.h"
#include "framing.h"
#include "picture.h"

// A picture as the fence gives it, with its faces (largest first) and why no
// face search was possible, if it was not; or `error`, one line naming the file.
struct LoadedPicture {
  RgbaPicture picture;
  std::vector<FaceBox> faces;
  std::string faceProblem;
  std::string error;
};

// Reads and decodes `path` in a fenced child of this process, searching it
// for a face if asked.
LoadedPicture loadPictureFenced(const std::filesystem::path& path, bool searchFace);

// How the server works: the program's own settings, unless a test sets others.
struct ServerSettings {
  int atOnce = 0;                         // children at once; 0: the cores this process may run on
  std::uint64_t aheadBytes = 1ull << 30;  // decoded pixels held beyond the answer being sent
  Decoder decoder = nullptr;              // nullptr: the program's decoders
  FaceSearch search;                      // empty: findFaces
  std::optional<FenceLimits> limits;      // none: decodingLimits()
};

class PictureServer {
 public:
  PictureServer() = default;
  PictureServer(const PictureServer&) = delete;
  PictureServer& operator=(const PictureServer&) = delete;
  ~PictureServer();  // ends the server

  // Forks the server. Call before SDL and before any thread starts.
  bool start(std::string& error, const ServerSettings& settings = {});
  bool running() const { return pid_ > 0; }

  // Asks for a picture; false if the server is gone.
  bool ask(const std::filesystem::path& path, bool searchFace);

  // The pictures likely to be asked for next, in the order they will be,
  // from `first` on and round again: they are decoded ahead (as many as the
  // server keeps children at once), and an ask for one of them is answered
  // from what is ready, unless the file has changed since it was read. Each
  // ask for one moves the foresight on to the pictures after it.
  bool foresee(const std::vector<std::filesystem::path>& pictures, std::size_t first, bool searchFace);

  // Whether an answer has come, waiting at most `milliseconds`.
  bool answerReady(int milliseconds) const;

  // The answer to the oldest request not yet received, waiting for it.
  LoadedPicture receive();

 private:
  pid_t pid_ = -1;
  int requests_ = -1;  // to the server
  int answers_ = -1;   // from it
};
