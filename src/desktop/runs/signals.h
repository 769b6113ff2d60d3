// Files are written under a temporary name and renamed into place when
// whole. A signal that ends the program meanwhile must not leave that
// temporary file behind: SIGINT, SIGTERM and SIGHUP remove it, then end the
// program by the signal itself, so that the caller sees 128 + its number
// (130 for Ctrl+C). SIGKILL cannot be caught; a hidden .NAME-XXXXXX.EXT may
// then remain.
#pragma once

#include <filesystem>

// Installs the handlers, for the signals not inherited as ignored. `quitsToo`:
// SIGINT and SIGTERM as well as SIGHUP.
// The window leaves those two to SDL, which turns them into a quit, so that
// a recording ends with its frames whole (SDL takes only signals whose
// handler is still the default one).
void removeTemporaryOnSignals(bool quitsToo);

// The file being written now, removed if a signal ends the program; one at a
// time. Forgotten once it has been renamed into place or removed.
void rememberTemporary(const std::filesystem::path& temporary);
void forgetTemporary();
