// What every way of running shares at start-up: the picture and the seed.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "source_image.h"

// The picture named on the command line, or the default one, fitted to the
// frame. On failure returns an empty image and sets `error` to one line.
SourceImage loadChosenPicture(const Options& options, std::string& error);

// --seed, or else the calendar time in whole seconds, cut to 32 bits.
std::uint32_t chooseSeed(const Options& options);

// A seed unlike `current`, for pouring anew.
std::uint32_t newSeed(std::uint32_t current);

// "seed N" on standard error, so that a pour can be had again.
void announceSeed(std::uint32_t seed);
