/*
 * Keeps a forked process that decodes pictures before they are needed and sends them to the
 * program over a pipe. ask() and foresee() write requests; in the process, Server's loop turns
 * them into jobs, decodes each in a FencedChild, takes the pixels in as room allows and writes the
 * answers back in the order asked. receive() reads one answer, so it is to be called once for each
 * ask(). After the fork the two sides share just the pipes, and must agree on their raw layout.
 * loadPictureFenced does one picture without the process, and waits for it.
 */
#include "picture_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "decode.h"
#include "decode_fence.h"
#include "faces.h"
#include "pipe_io.h"
#include "shown_name.h"

namespace {

// The length goes first, in the machine's own byte order: both ends are one program, forked, so
// nothing needs converting.
bool writeText(int fd, const std::string& text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  return writeAll(fd, &n, sizeof n) && writeAll(fd, text.data(), n);
}

// The length is checked against `longest` before the string grows, so a nonsense length costs no
// memory.
bool readText(int fd, std::string& text, std::uint32_t longest) {
  std::uint32_t n = 0;
  if (!readAll(fd, &n, sizeof n) || n > longest) return false;
  text.assign(n, '\0');
  return readAll(fd, text.data(), n);
}

// Sent as raw bytes after the two texts; `faces` boxes of four doubles follow it, then width *
// height * 4 bytes of pixels.
struct AnswerHeader {
  std::int32_t width = 0, height = 0;
  std::uint32_t exact = 0, faces = 0;
};
// begin() cuts the list to this many and receive() refuses a header that claims more, so both must
// use the same number.
constexpr std::uint32_t mostFaces = 64;

// A picture the server works on: asked for, or foreseen.
struct Job {
  std::string path;
  bool search = false;
  // Set as soon as a start is tried. A job with a child is under way; one whose file could not be
  // read is finished without ever having had one.
  bool started = false, finished = false;
  struct stat stamp {};  // the file as it was when read
  std::unique_ptr<FencedChild> child;
  LoadedPicture result;

  // The pixels this job holds in the server, or will once its child is let go on.
  std::uint64_t heldBytes() const {
    // A finished picture counts by its real size, a child being read by the size it will have. A
    // child still waiting to hand its pixels over counts 0, as they are not in this process yet.
    if (finished) return result.picture.rgba.size();
    return child != nullptr && !child->awaitingPixels() ? child->pictureBytes() : 0;
  }
};

// Device and inode tell a file replaced by another of the same name; the change time tells one
// rewritten with its modification time set back.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Requests as they come over the pipe, taken apart once whole: 'a', the path,
// whether to search; or 'f', whether to search, the first, the count, the paths.
class RequestReader {
 public:
  // read() goes on until the pipe is empty, which on a blocking pipe would stop the whole server
  // there.
  explicit RequestReader(int fd) : fd_(fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  // Reads what has come; false once the program has gone (or sent nonsense).
  bool read() {
    std::uint8_t chunk[1 << 16];
    for (;;) {
      const ssize_t k = ::read(fd_, chunk, sizeof chunk);
      if (k > 0) {
        bytes_.insert(bytes_.end(), chunk, chunk + k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      // An empty pipe is the good end of the loop. End of file gives k == 0 and so false: the
      // writing end is closed.
      return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  // The next whole request, if one has come.
  bool next(char& kind, bool& search, std::uint32_t& first, std::vector<std::string>& paths) {
    // Parsing starts from the first byte on each call and nothing is erased until a request is
    // whole. An ask for "/a.png" is 1 + 4 + 6 + 1 = 12 bytes; with 11 of them here this returns
    // false, and the same 11 are parsed again once more has come.
    at_ = 0;
    std::uint8_t k = 0, s = 0;
    if (!take(&k, 1)) return false;
    paths.clear();
    first = 0;
    // An ask has no count on the pipe and is read as a list of one path. An unknown kind is read
    // that way too, and takeRequests then ends the process.
    std::uint32_t count = 1;
    if (k == 'f' && !(take(&s, 1) && take(&first, 4) && take(&count, 4))) return false;
    for (std::uint32_t n = 0; n < count; ++n) {
      std::uint32_t length = 0;
      if (!take(&length, 4) || bytes_.size() - at_ < length) return false;
      paths.emplace_back(reinterpret_cast<const char*>(bytes_.data() + at_), length);
      at_ += length;
    }
    if (k == 'a' && !take(&s, 1)) return false;
    kind = static_cast<char>(k);
    search = s != 0;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    return true;
  }

 private:
  // at_ never passes the end of bytes_, so the subtraction cannot wrap. The copy is by memcpy
  // because numbers lie at any offset after a path.
  bool take(void* out, std::size_t n) {
    if (bytes_.size() - at_ < n) return false;
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return true;
  }
  int fd_;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// An answer on its way to the program: the small parts, then the pixels,
// written as the pipe takes them.
class AnswerWriter {
 public:
  // A program slow to read must not hold up the children, so a full pipe returns at once and run()
  // polls for room.
  explicit AnswerWriter(int fd) : fd_(fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  bool busy() const { return job_ != nullptr; }
  // Takes the job over, pixels included, and must be called when busy() is false, since it starts
  // head_ and at_ afresh.
  void begin(std::unique_ptr<Job> job) {
    job_ = std::move(job);
    const LoadedPicture& loaded = job_->result;
    head_.clear();
    const auto put = [&](const void* data, std::size_t n) {
      const auto* p = static_cast<const std::uint8_t*>(data);
      head_.insert(head_.end(), p, p + n);
    };
    const auto putText = [&](const std::string& text) {
      const auto n = static_cast<std::uint32_t>(text.size());
      put(&n, sizeof n);
      put(text.data(), n);
    };
    const AnswerHeader header{loaded.picture.width, loaded.picture.height, loaded.picture.exact ? 1u : 0u,
                              static_cast<std::uint32_t>(std::min<std::size_t>(loaded.faces.size(), mostFaces))};
    // receive() reads in this very order: error, face problem, header, boxes, pixels.
    putText(loaded.error);
    putText(loaded.faceProblem);
    put(&header, sizeof header);
    for (std::uint32_t k = 0; k < header.faces; ++k) {
      const FaceBox& f = loaded.faces[k];
      const double box[4] = {f.x, f.y, f.width, f.height};
      put(box, sizeof box);
    }
    at_ = 0;
  }
  // Writes what the pipe takes now; false if the program has gone.
  bool write() {
    while (job_ != nullptr) {
      // at_ runs through the head and the pixels as if they were one block. With no texts and no
      // faces the head is 4 + 4 + 16 = 24 bytes, so at_ = 100 stands at byte 76 of the pixels.
      const std::vector<std::uint8_t>& pixels = job_->result.picture.rgba;
      const bool inHead = at_ < head_.size();
      const std::uint8_t* from = inHead ? head_.data() + at_ : pixels.data() + (at_ - head_.size());
      const std::size_t left = inHead ? head_.size() - at_ : pixels.size() - (at_ - head_.size());
      // Reached once the pixels are through too, or straight after the head for a failed picture,
      // which has none. Dropping the job frees its pixels and makes the writer idle.
      if (left == 0) {
        job_.reset();
        break;
      }
      const ssize_t k = ::write(fd_, from, left);
      if (k > 0) {
        at_ += static_cast<std::size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

 private:
  int fd_;
  std::unique_ptr<Job> job_;
  std::vector<std::uint8_t> head_;
  std::size_t at_ = 0;
};

class Server {
 public:
  Server(int requests, int answers, const ServerSettings& settings)
      : requests_(requests), answers_(answers), reader_(requests), writer_(answers), settings_(settings) {
    // Counts the cores this process may run on, which can be fewer than the machine has; 1 if that
    // cannot be learnt.
    if (settings_.atOnce <= 0) {
      cpu_set_t cores;
      CPU_ZERO(&cores);
      settings_.atOnce = sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(1, CPU_COUNT(&cores)) : 1;
    }
    if (settings_.decoder == nullptr) settings_.decoder = decodeAnyPicture;
    if (!settings_.search) settings_.search = findFaces;
    if (!settings_.limits) settings_.limits = decodingLimits();
  }

  // One thread does everything, and poll is the one place meant to wait. The loop leaves by _exit,
  // so the exit handlers copied from the program by the fork do not run here.
  [[noreturn]] void run() {
    for (;;) {
      startWhatMay();
      letPixelsIn();
      std::vector<pollfd> watch{{requests_, POLLIN, 0}};
      if (writer_.busy()) watch.push_back({answers_, POLLOUT, 0});
      auto deadline = FencedChild::Clock::time_point::max();
      forEachJob([&](Job& job) {
        // A child waiting for room gives fd -1 and is left out, its deadline with it, as its clock
        // is stopped.
        if (job.child != nullptr && job.child->fd() >= 0) {
          watch.push_back({job.child->fd(), POLLIN, 0});
          deadline = std::min(deadline, job.child->deadline());
        }
      });
      int wait = -1;
      // Rounded up, so that with 0.4 ms left poll waits 1 ms instead of spinning on 0. A deadline
      // already passed gives 0, not a negative number, which poll would take as no limit.
      if (deadline != FencedChild::Clock::time_point::max())
        wait = static_cast<int>(std::clamp<long long>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - FencedChild::Clock::now()).count(), 0, 1 << 30));
      if (poll(watch.data(), watch.size(), wait) < 0 && errno != EINTR) _exit(1);
      // Tests for any event, not just POLLIN: a closed pipe may show as a hang-up alone, and
      // read() then finds the end of file.
      if (watch[0].revents != 0) {
        if (!reader_.read()) _exit(0);  // the program has gone
        takeRequests();
      }
      // Every child is stepped, whichever descriptor woke the loop: takeRequests may have dropped
      // jobs that `watch` still lists, and a deadline passes without any event.
      forEachJob([&](Job& job) {
        if (job.child == nullptr) return;
        job.child->step();
        if (job.child->done()) finish(job);
      });
      sendWhatIsReady();
    }
  }

 private:
  template <typename F>
  void forEachJob(F&& f) {
    // Asked jobs come before foreseen ones, which is what gives them the first free core and the
    // first room. `f` must not add or remove jobs.
    for (auto& job : asked_) f(*job);
    for (auto& job : ahead_) f(*job);
  }

  int running() {
    int n = 0;
    forEachJob([&](Job& job) { n += job.child != nullptr ? 1 : 0; });
    return n;
  }

  // Children for the jobs in turn, the pictures asked for first, as long as
  // there are cores for them and none waits for room. The next answer's
  // always starts, so that pictures held ahead never keep it waiting.
  void startWhatMay() {
    // Started even when atOnce children are running, so for a moment there may be one more than
    // that.
    if (!asked_.empty() && !asked_.front()->started) startJob(*asked_.front());
    bool waiting = false;
    forEachJob([&](Job& job) { waiting = waiting || (job.child != nullptr && job.child->awaitingPixels()); });
    // A child waiting for room means the allowance is used up; more decoded pictures would just
    // pile up in children.
    if (waiting) return;
    int busy = running();
    forEachJob([&](Job& job) {
      if (busy >= settings_.atOnce || job.started) return;
      startJob(job);
      // A job that failed to start has no child and leaves its core to the next one.
      busy += job.child != nullptr ? 1 : 0;
    });
  }

  void startJob(Job& job) {
    job.started = true;
    std::vector<std::uint8_t> bytes;
    // Taken before the bytes are read: if the file changes in between, its stamp is already out of
    // date and takeAsk reads it again.
    if (stat(job.path.c_str(), &job.stamp) != 0) job.stamp = {};
    if (!readPictureFile(job.path, bytes, job.result.error)) {
      job.finished = true;
      return;
    }
    const Decoder decoder = settings_.decoder;
    std::string error;
    // Started with askBeforePixels, so that the decoded picture stays in the child until
    // letPixelsIn has room for it.
    auto child = std::make_unique<FencedChild>();
    // The child has its own copy of the bytes; this process keeps none.
    if (!child->start([&](std::string& e) { return decodePictureRgba(bytes, decoder, e); }, *settings_.limits,
                      job.search ? settings_.search : FaceSearch{}, true, error)) {
      job.result.error = "cannot use picture " + shownName(job.path) + ": " + error;
      job.finished = true;
      return;
    }
    job.child = std::move(child);
  }

  // The pixels of a child that has decoded its picture are taken in while
  // they fit beside what is held; the next answer's always, once the one
  // before it has gone.
  void letPixelsIn() {
    std::uint64_t held = 0;
    // While an answer is still being written there is no `next`: that picture still fills memory,
    // and the front job must then fit like the others.
    Job* next = asked_.empty() || writer_.busy() ? nullptr : asked_.front().get();
    forEachJob([&](Job& job) { held += &job == next ? 0 : job.heldBytes(); });
    forEachJob([&](Job& job) {
      if (job.child == nullptr || !job.child->awaitingPixels()) return;
      const std::uint64_t bytes = job.child->pictureBytes();
      // With aheadBytes at 100 MB and 70 held, a picture of 40 waits, while one of 20 after it is
      // let in and brings the sum to 90.
      if (&job != next && held + bytes > settings_.aheadBytes) return;
      if (&job != next) held += bytes;
      job.child->receivePixels();
    });
  }

  void finish(Job& job) {
    FaceAnswer answer;
    std::string error;
    job.result.picture = job.child->finish(error, job.search ? &answer : nullptr);
    // Frees the core, as running() counts jobs that have a child.
    job.child.reset();
    job.finished = true;
    if (!error.empty()) {
      // An error goes out with an empty picture, so the header says 0 by 0 and no pixels follow.
      job.result.picture = {};
      job.result.error = "cannot use picture " + shownName(job.path) + ": " + error;
      return;
    }
    job.result.faces = answer.faces;
    job.result.faceProblem = answer.problem;
  }

  // Just the front job may go, so a second picture finished early waits for the first: answers
  // carry no name, and the program matches them by order.
  void sendWhatIsReady() {
    for (;;) {
      if (!writer_.write()) _exit(0);
      if (writer_.busy() || asked_.empty() || !asked_.front()->finished) return;
      writer_.begin(std::move(asked_.front()));
      asked_.pop_front();
    }
  }

  void takeRequests() {
    char kind = 0;
    bool search = false;
    std::uint32_t first = 0;
    std::vector<std::string> paths;
    while (reader_.next(kind, search, first, paths)) {
      if (kind == 'f') {
        cycle_ = paths;
        cycleSearch_ = search;
        // Brings a start past the end back into the list: with 5 pictures, 5 becomes 0 and 7
        // becomes 2.
        cursor_ = cycle_.empty() ? 0 : first % cycle_.size();
        foreseeFromCursor();
      } else if (kind == 'a' && paths.size() == 1) {
        takeAsk(paths.front(), search);
      } else {
        _exit(1);
      }
    }
  }

  // An ask is answered from the job foreseen for it, if its file is as it was read.
  void takeAsk(const std::string& path, bool search) {
    std::unique_ptr<Job> job;
    for (auto it = ahead_.begin(); it != ahead_.end(); ++it) {
      if ((*it)->path != path || (*it)->search != search) continue;
      struct stat now {};
      // A job not started has read nothing yet and is good as it is. A file that can no longer be
      // looked at counts as changed, and the new job then finds out why.
      const bool same = !(*it)->started || (stat(path.c_str(), &now) == 0 && sameFile(now, (*it)->stamp));
      if (same) job = std::move(*it);
      // Whether its job was taken over or is out of date, the entry goes; an out-of-date job ends
      // here with its child.
      ahead_.erase(it);
      break;
    }
    if (job == nullptr) {
      job = std::make_unique<Job>();
      job->path = path;
      job->search = search;
    }
    asked_.push_back(std::move(job));
    // An ask of the other kind, or for a path outside the cycle, leaves the cursor and the jobs
    // ahead as they are.
    if (search != cycleSearch_) return;
    for (std::size_t k = 0; k < cycle_.size(); ++k) {
      // Looks from the cursor on, so a picture listed twice is matched where it comes next. In A B
      // A C with the cursor at 1, an ask for A matches index 2, and the cursor moves to 3.
      const std::size_t at = (cursor_ + k) % cycle_.size();
      if (cycle_[at] != path) continue;
      cursor_ = (at + 1) % cycle_.size();
      foreseeFromCursor();
      break;
    }
  }

  // The jobs ahead become the pictures after the cursor, as many as children
  // may run at once (and never the one just asked for again); those already
  // under way are kept, the rest dropped.
  void foreseeFromCursor() {
    std::deque<std::unique_ptr<Job>> wanted;
    // With 3 pictures, 8 at once and the cursor at 1, this is 2: the jobs are for indices 1 and 2,
    // and index 0, just asked for, is left out.
    const std::size_t count =
        cycle_.empty() ? 0 : std::min<std::size_t>(static_cast<std::size_t>(settings_.atOnce), cycle_.size() - 1);
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& path = cycle_[(cursor_ + k) % cycle_.size()];
      auto it = std::find_if(ahead_.begin(), ahead_.end(), [&](const std::unique_ptr<Job>& job) {
        return job != nullptr && job->path == path && job->search == cycleSearch_;
      });
      if (it != ahead_.end()) {
        wanted.push_back(std::move(*it));
        // Taken out of the old queue, so a path listed twice in the cycle gets a second job
        // instead of the same one again.
        ahead_.erase(it);
      } else {
        auto job = std::make_unique<Job>();
        job->path = path;
        job->search = cycleSearch_;
        wanted.push_back(std::move(job));
      }
    }
    ahead_ = std::move(wanted);  // what is no longer foreseen ends here, its child killed
  }

  int requests_, answers_;
  RequestReader reader_;
  AnswerWriter writer_;
  ServerSettings settings_;
  std::deque<std::unique_ptr<Job>> asked_;  // in the order asked
  std::deque<std::unique_ptr<Job>> ahead_;  // foreseen, in the order expected
  std::vector<std::string> cycle_;
  bool cycleSearch_ = false;
  // Index in cycle_ of the picture expected next; 0 when the cycle is empty.
  std::size_t cursor_ = 0;
};

[[noreturn]] void serve(int requests, int answers, const ServerSettings& settings) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program
  // Writing to a program that has gone then fails with an error, which ends the loop in
  // sendWhatIsReady, instead of a signal.
  signal(SIGPIPE, SIG_IGN);
  // The fork copies the program's handlers, which are not meant for this process.
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
  // Nothing of the program's output is this process's to write.
  if (const int devNull = open("/dev/null", O_WRONLY); devNull >= 0) dup2(devNull, STDOUT_FILENO), close(devNull);
  Server(requests, answers, settings).run();
}

}  // namespace

LoadedPicture loadPictureFenced(const std::filesystem::path& path, bool searchFace) {
  LoadedPicture loaded;
  FaceAnswer answer;
  // Runs inside readPicture, which supplies the file's bytes. Without searchFace the answer
  // pointer is null, and the child decodes without searching.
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
    // Waits for the killed process so that it does not stay a zombie; a signal that interrupts the
    // wait just repeats it.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PictureServer::start(std::string& error, const ServerSettings& settings) {
  int toServer[2], fromServer[2];
  // Close-on-exec keeps the pipes out of programs started later, where a stray copy would hide the
  // end of file from the other side.
  if (pipe2(toServer, O_CLOEXEC) != 0) return error = std::strerror(errno), false;
  if (pipe2(fromServer, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    close(toServer[0]), close(toServer[1]);
    return false;
  }
  // Output still buffered would otherwise be copied into the child by the fork.
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    error = std::strerror(errno);
    for (const int fd : {toServer[0], toServer[1], fromServer[0], fromServer[1]}) close(fd);
    return false;
  }
  if (pid_ == 0) {
    // Were the child to keep its copy of the writing end, it would not see end of file when the
    // program goes.
    close(toServer[1]), close(fromServer[0]);
    serve(toServer[0], fromServer[1], settings);
  }
  // For the same reason the program drops the server's ends: with fromServer[1] open here,
  // receive() would wait for ever on a server that died.
  close(toServer[0]), close(fromServer[1]);
  requests_ = toServer[1];
  answers_ = fromServer[0];
  signal(SIGPIPE, SIG_IGN);  // a server that died is said by ask(), not by a signal
  return true;
}

// Returns once the request is written, without waiting for the picture; false means the server
// cannot be reached.
bool PictureServer::ask(const std::filesystem::path& path, bool searchFace) {
  const std::uint8_t kind = 'a', search = searchFace ? 1 : 0;
  return requests_ >= 0 && writeAll(requests_, &kind, 1) && writeText(requests_, path.native()) &&
         writeAll(requests_, &search, 1);
}

// Brings no answer of its own, so no receive() belongs to it. It replaces the cycle sent before,
// and exactly `count` paths must follow the count or the reader loses its place.
bool PictureServer::foresee(const std::vector<std::filesystem::path>& pictures, std::size_t first, bool searchFace) {
  const std::uint8_t kind = 'f', search = searchFace ? 1 : 0;
  const auto from = static_cast<std::uint32_t>(first), count = static_cast<std::uint32_t>(pictures.size());
  bool sent = requests_ >= 0 && writeAll(requests_, &kind, 1) && writeAll(requests_, &search, 1) &&
              writeAll(requests_, &from, sizeof from) && writeAll(requests_, &count, sizeof count);
  for (const auto& picture : pictures) sent = sent && writeText(requests_, picture.native());
  return sent;
}

// A hang-up counts as ready too, so a caller waiting on a dead server goes on to receive() and
// gets the error.
bool PictureServer::answerReady(int milliseconds) const {
  pollfd watch{answers_, POLLIN, 0};
  return answers_ >= 0 && poll(&watch, 1, milliseconds) > 0;
}

LoadedPicture PictureServer::receive() {
  LoadedPicture loaded;
  AnswerHeader header;
  // The sizes are checked before anything is allocated from them. The product is taken in 64 bits
  // and cannot wrap: two sides of 2^31 - 1 give 2^64 - 2^34 + 4 bytes, which still fits and is
  // then refused as too large.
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
  // An answer cut short is dropped whole, so no half-filled picture is returned.
  if (!got || !readAll(answers_, loaded.picture.rgba.data(), loaded.picture.rgba.size())) {
    loaded = {};
    loaded.error = "the picture server stopped";
  }
  return loaded;
}
