// The two ways the program runs. Each returns the exit status.
#pragma once

#include "options.h"

// The pour in a resizable window, with keys, until it is closed.
int runInWindow(const Options& options);

// --output: the pour up to one frame without a window, written as a PNG.
int runToFile(const Options& options);
