// The two ways the program runs. Each returns the exit status.
#pragma once

#include <filesystem>
#include <string>

#include "options.h"
#include "picture_server.h"
#include "prerun.h"

// Both take the picture as loadChosenPicture gave it, with its error, if any.

// The pour in a resizable window, with keys, until it is closed. Pictures
// after the first (Tab, a file dropped on the window) come from `server`.
int runInWindow(const Options& options, PourPicture& picture, const std::string& pictureError,
                PictureServer& server);

// --output: the pour up to one frame without a window, written as a PNG.
int runToFile(const Options& options, PourPicture& picture, const std::string& pictureError);

// --video: the pour without a window, written as a video file.
int runToVideo(const Options& options, PourPicture& picture, const std::string& pictureError);

// --output DIR or --video DIR with pictures: one pre-run, then each picture
// framed, coloured and written as DIR/NAME.png or DIR/NAME.FORMAT, decoded by
// `server` (a picture that cannot be used is said and skipped: status 1).
int runBatch(const Options& options, PictureServer& server);

// What --output and --video write of a recorded pour, coloured as it stands:
// the frame that --frame names, or the video of frames 1 to 460 and the
// sharpest held (1 to N with --frames).
bool writeFrame(const Options& options, const PreRunRecord& record, const std::filesystem::path& path,
                std::string& error);
bool writeVideo(const Options& options, const PreRunRecord& record, const std::filesystem::path& path,
                std::string& error);

// A whole run that writes `target`: the checks and the recorded pre-run
// (prepareRecordedPour), then `write`, each failure one line on standard
// error and status 1.
using WriteRecorded = bool (*)(const Options&, const PreRunRecord&, const std::filesystem::path&, std::string&);
int runToTarget(const Options& options, const std::filesystem::path& target, PourPicture& picture,
                const std::string& pictureError, WriteRecorded write);
