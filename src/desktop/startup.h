// What every way of running shares at start-up: the picture and the seed.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "picture_server.h"
#include "prerun.h"

// The picture named on the command line, or the default one, decoded and
// upright, with the framing the options ask for and the face that auto
// framing centres. It is fitted to the frame only after the pre-run. On
// failure returns an empty picture and sets `error` to one line.
// The face is looked for in the same fenced child that decodes the picture:
// only in a picture given on the command line, and only when neither --fit
// nor --focus says otherwise. A search that cannot run is said on standard
// error; the picture is then framed as with cover.
PourPicture loadChosenPicture(const Options& options, std::string& error);

// Whether a picture the user gives is searched for a face: with --fit auto
// and no --focus.
bool searchesForFaces(const Options& options);

// The loaded picture and its face into `picture`, whose framing stays; a face
// search that was not possible is said on standard error.
void usePicture(PourPicture& picture, LoadedPicture loaded);

// The start of a pour without a window that writes `target`: checks that it
// can be written and that the picture is usable (one line on standard error
// and false if not, before any pre-run), then the seed, the face and the
// pre-run, recorded into `record`.
bool prepareRecordedPour(const Options& options, const std::filesystem::path& target, PourPicture& picture,
                         const std::string& pictureError, PreRunRecord& record);

// "pourtrait — FILE — seed N" for a picture the user gave (on the command
// line, by Tab or by dropping it), else the window's own title.
std::string windowTitleFor(const std::optional<std::filesystem::path>& picture, std::uint32_t seed);

// --seed, or else the calendar time in whole seconds, cut to 32 bits.
std::uint32_t chooseSeed(const Options& options);

// A seed unlike `current`, for pouring anew.
std::uint32_t newSeed(std::uint32_t current);

// "seed N" on standard error, so that a pour can be had again.
void announceSeed(std::uint32_t seed);
