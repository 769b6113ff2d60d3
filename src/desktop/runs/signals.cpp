#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace {

// Read by the handler: the name is complete before `armed` says so.
char temporaryName[PATH_MAX];
std::atomic<bool> armed{false};

extern "C" void endBySignal(int number) {
  if (armed.load(std::memory_order_acquire)) unlink(temporaryName);
  signal(number, SIG_DFL);
  raise(number);  // delivered as soon as this handler returns
}

}  // namespace

void removeTemporaryOnSignals(bool quitsToo) {
  struct sigaction action {};
  action.sa_handler = endBySignal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, number);
  // A signal inherited as ignored stays ignored: `nohup` and a shell's
  // background jobs rely on it to keep the run alive.
  const auto take = [&action](int number) {
    struct sigaction before {};
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    sigaction(number, &action, nullptr);
  };
  take(SIGHUP);
  if (quitsToo) {
    take(SIGINT);
    take(SIGTERM);
  }
}

void rememberTemporary(const std::filesystem::path& temporary) {
  armed.store(false, std::memory_order_release);
  const std::string& name = temporary.native();
  if (name.size() >= sizeof temporaryName) return;  // mkstemps would not have made it
  std::memcpy(temporaryName, name.c_str(), name.size() + 1);
  armed.store(true, std::memory_order_release);
}

void forgetTemporary() { armed.store(false, std::memory_order_release); }
