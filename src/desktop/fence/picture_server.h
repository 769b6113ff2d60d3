// Pictures asked for after start-up (a batch, a file dropped on the window,
// Tab to the next one) are decoded and searched for a face behind the fence
// as the first one is. The fence forks a child per picture, and forking is
// safe only from a process without the window's threads and locks: so a
// small server process is forked at start-up, before SDL, the pool or any
// thread exists, and it forks the fenced child for each request. Answers
// come back in the order asked, over a pipe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

class PictureServer {
 public:
  PictureServer() = default;
  PictureServer(const PictureServer&) = delete;
  PictureServer& operator=(const PictureServer&) = delete;
  ~PictureServer();  // ends the server

  // Forks the server. Call before SDL and before any thread starts.
  bool start(std::string& error);
  bool running() const { return pid_ > 0; }

  // Asks for a picture; false if the server is gone.
  bool ask(const std::filesystem::path& path, bool searchFace);

  // Whether an answer has come, waiting at most `milliseconds`.
  bool answerReady(int milliseconds) const;

  // The answer to the oldest request not yet received, waiting for it.
  LoadedPicture receive();

 private:
  pid_t pid_ = -1;
  int requests_ = -1;  // to the server
  int answers_ = -1;   // from it
};
