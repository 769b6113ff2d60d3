// The two ways the program runs. Each returns the exit status.
#pragma once

#include <string>

#include "options.h"
#include "prerun.h"

// Both take the picture as loadChosenPicture gave it, with its error, if any.

// The pour in a resizable window, with keys, until it is closed.
int runInWindow(const Options& options, PourPicture& picture, const std::string& pictureError);

// --output: the pour up to one frame without a window, written as a PNG.
int runToFile(const Options& options, PourPicture& picture, const std::string& pictureError);

// --video: the pour without a window, written as a video file.
int runToVideo(const Options& options, PourPicture& picture, const std::string& pictureError);
