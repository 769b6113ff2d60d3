/*
 * Turns the command line into the Options the program runs on, and turns settings back into a
 * command line that repeats them. parseOptions declares the options with CLI11, which checks
 * single values through wholeNumber and oneOf while it parses; folders, file names, --zoom and
 * --focus are checked afterwards, in an order where later steps use what earlier ones stored. A
 * refusal prints one line to err and returns status 2. batchTarget names the files of a folder
 * run, so it is called here only once the folder flags are set. reproducingOptions writes
 * fractions through shortest, so that they parse back unchanged.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "keys.h"
#include "shown_name.h"
#include "video.h"
#include "particles.h"
#include "prerun.h"

#ifndef POURTRAIT_VERSION
// Must be a string literal: --version joins it to its neighbours at compile time.
#define POURTRAIT_VERSION "unknown"
#endif

namespace {

// Upper bound for --frame and --frames. wholeNumber compares in 64 bits, so a larger number is
// refused rather than wrapped.
constexpr auto anyFrame = std::numeric_limits<std::int32_t>::max();

// Where a path leads once its links are followed, so that a link to a
// picture counts as the picture.
std::filesystem::path realPath(const std::filesystem::path& path) {
  std::error_code ec;
  // An output usually does not exist yet: weakly_canonical follows links in the part of the path
  // that exists and tidies the rest by its text alone. If that fails, the absolute path is still
  // good enough to compare.
  auto real = std::filesystem::weakly_canonical(path, ec);
  if (ec) real = std::filesystem::absolute(path, ec).lexically_normal();
  return real;
}

// Keeps a message on one line: "a\nb\n" becomes "a b".
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A whole number in a range, said as such whatever is wrong with it.
CLI::Validator wholeNumber(std::int64_t least, std::int64_t most) {
  // CLI11 takes an empty result as acceptance and any other text as the error message.
  return CLI::Validator(
      [least, most](std::string& text) -> std::string {
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        // All four tests are needed: from_chars reports an empty text or one beyond 64 bits as an
        // error, but stops without one at the x of "12x", which only stop == end catches.
        if (error == std::errc{} && stop == end && value >= least && value <= most) return "";
        return "'" + escapedControls(text) + "' is not a whole number from " + std::to_string(least) + " to " +
               std::to_string(most);
      },
      "");
}

// One of a few words.
CLI::Validator oneOf(std::vector<std::string> words) {
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end()) return "";
        std::string list;
        // The last word is joined with "or", the others with commas: mp4, webm, gif reads "mp4,
        // webm or gif".
        for (std::size_t k = 0; k < words.size(); ++k)
          list += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
        return "'" + escapedControls(text) + "' is not " + list;
      },
      "");
}

// CLI11's own errors in the words of the program's other messages.
std::string usageText(const CLI::ParseError& error) {
  // The rewriting below looks for CLI11's own wording. Where a phrase is not found, the text falls
  // through and is returned as CLI11 wrote it, so a change of wording there costs style but no
  // message.
  std::string text = oneLine(error.what());
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const auto at = text.find(" excludes ");
    // " excludes " is 10 characters with its blanks, as is " requires " below. "--record excludes
    // --output" becomes "--record cannot go with --output".
    if (at != std::string::npos) return text.substr(0, at) + " cannot go with " + text.substr(at + 10);
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    const auto at = text.find(" requires ");
    if (at != std::string::npos) return text.substr(0, at) + " needs " + text.substr(at + 10);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const auto at = text.find(": ");
    // Only a missing value is reworded, by cutting at the colon: "--seed: ... missing" becomes
    // "--seed needs a value". Other mismatches keep their text.
    if (at != std::string::npos && text.find(" missing", at) != std::string::npos)
      return text.substr(0, at) + " needs a value";
  }
  return text;
}

// --help: each option's constraints after its description, so that the
// column on the left holds only names and what they take.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text;
    // Flags have type size 0 and show nothing here; PICTURE has an empty type name, so that no
    // stray blank is added for it.
    if (option->get_type_size() != 0 && !option->get_type_name().empty()) text += " " + option->get_type_name();
    // CLI11 marks an option that takes any number of values with this maximum; here that is
    // PICTURE.
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    return text;
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = option->get_description();
    const auto names = [](const std::set<CLI::Option*>& options) {
      std::vector<std::string> all;
      for (const CLI::Option* other : options) all.push_back(other->get_name());
      // The sets are ordered by pointer, which can differ from run to run; sorting by name keeps
      // the help text stable.
      std::sort(all.begin(), all.end());
      std::string list;
      for (std::size_t k = 0; k < all.size(); ++k) list += (k == 0 ? "" : k + 1 == all.size() ? " or " : ", ") + all[k];
      return list;
    };
    if (!option->get_needs().empty()) text += ". Needs " + names(option->get_needs());
    // CLI11 records an exclusion on both options, so --output lists --record and --video though
    // only those two declare it.
    if (!option->get_excludes().empty()) text += ". Not with " + names(option->get_excludes());
    return text;
  }
};

}  // namespace

std::string shortest(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Builds the arguments that repeat a pour. The seed is always written, since its default is the
// clock; the other settings appear only where they differ from their defaults.
std::string reproducingOptions(const Options& options, std::uint32_t seed, const FramingOptions& framing, int frame,
                               const std::optional<std::filesystem::path>& picture) {
  std::string line = "--seed " + std::to_string(seed);
  if (options.scale != 1) line += " --scale " + std::to_string(options.scale);
  if (framing.fit != FitMode::automatic) line += framing.fit == FitMode::cover ? " --fit cover" : " --fit contain";
  // focusX alone decides whether there is a focus; a missing focusY counts as the middle, 0.5.
  if (framing.focusX) line += " --focus " + shortest(*framing.focusX) + "," + shortest(framing.focusY.value_or(0.5));
  if (framing.zoom != 1.0) line += " --zoom " + shortest(framing.zoom);
  // --frame accepts nothing below 1, so frame 0 is written as 1.
  if (frame != sharpestFrame) line += " --frame " + std::to_string(std::max(frame, 1));
  if (options.square) line += " --square";
  if (picture) line += " " + shellWord(picture->native());
  return line;
}

// Needs one of the two folder flags set, as it reads that option's path without a check. Only the
// last extension is replaced and the picture's own folder is dropped: "in/cat.v2.jpg" written to
// "out" as a frame becomes "out/cat.v2.png".
std::filesystem::path batchTarget(const Options& options, const std::filesystem::path& picture) {
  const std::filesystem::path& folder = options.outputIsFolder ? *options.output : *options.video;
  const std::string extension = options.outputIsFolder ? ".png" : "." + options.videoFormat;
  return folder / picture.filename().replace_extension(extension);
}

// Returns nothing when the program should go on, else its exit status: 0 after --help or
// --version, 2 after a usage error. On a status, options may be partly filled and must not be
// used.
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options, std::FILE* out,
                                std::FILE* err) {
  CLI::App app{"Pours balls into a circle until, settled, they show a picture.", "pourtrait"};
  app.footer("Keys in the window:\n" + keyTableText());
  app.formatter(std::make_shared<HelpFormatter>());
  // Must follow the call that sets the formatter, as the width belongs to the formatter in place
  // at that moment.
  app.get_formatter()->column_width(20);
  app.allow_extras();  // said below as unknown options, in the program's words

  // One line per option; the rest of the program reads `options`.
  std::optional<std::int64_t> seed;
  // CLI11 keeps references to this and the other local variables bound below and writes to them
  // during parse, so they must live until it returns. The seed is optional so that one not given
  // can be told from 0.
  bool version = false;
  app.add_option("PICTURE", options.pictures,
                 "Picture to pour: PNG, JPEG, BMP, GIF, TGA, WebP or TIFF (default: resources/source.bmp). "
                 "Several: Tab goes to the next in the window, and --output DIR or --video DIR writes one file "
                 "for each, all from one pre-run")
      ->type_name("");
  app.add_option("--seed", seed, "Seed of the pour, 0 to 4294967295 (default: the clock)")
      ->check(wholeNumber(0, 0xffffffff))
      ->type_name("N");
  app.add_flag("--hold", options.hold, "Stop at the sharpest frame until Space resumes");
  auto* output = app.add_option("--output", options.output,
                                "Write one frame to FILE.png without a window, then exit; a folder (DIR/, or one "
                                "that exists) takes DIR/NAME.png for each picture")
                     ->type_name("FILE.png");
  app.add_option("--frame", options.frame, "Frame that --output writes (default: the sharpest)")
      ->check(wholeNumber(1, anyFrame))
      ->type_name("N")
      ->needs(output);
  auto* record = app.add_option("--record", options.record,
                 "Write every frame shown as DIR/frame-000001.png, ... into a folder without an older recording "
                 "(remove its frame-*.png files to start afresh)")
      ->type_name("DIR")
      ->excludes(output);
  auto* video = app.add_option("--video", options.video,
                               "Write the pour to FILE (.mp4 H.264, .webm VP9 or .gif) without a window, then exit: "
                               "frames 1 to 460 and 3 s of the sharpest, or 1 to N with --frames")
                    ->type_name("FILE")
                    ->excludes(output)
                    ->excludes(record);
  app.add_option("--video-format", options.videoFormat, "Format of the videos of --video DIR: mp4, webm or gif")
      ->check(oneOf({"mp4", "webm", "gif"}))
      ->type_name("FORMAT")
      ->needs(video);
  app.add_option("--video-width", options.videoWidth, "Width of the video, 16 to 2560 (default: the frame's, at most 1080 lines; with --square, the side)")
      ->check(wholeNumber(16, 2560))
      ->type_name("W")
      ->needs(video);
  app.add_flag("--square", options.square,
               "What --output, --video, --record and S write: the 480K x 480K square around the container "
               "instead of the whole frame (--video-width then sets its side)");
  app.add_option("--frames", options.frames, "End the run after N frames")
      ->check(wholeNumber(1, anyFrame))
      ->type_name("N");
  app.add_option("--scale", options.scale, "K times the window, K^2 times the balls, K = 1 to 4 (default 1)")
      ->check(wholeNumber(1, maxWorldScale))
      ->type_name("K");
  // An empty focus, like an empty zoom below, means the option was not given.
  std::string fit = "auto", focus;
  app.add_option("--fit", fit,
                 "How the picture is framed: auto (a face found in it at the centre, else cover), cover (fill the "
                 "frame, centred) or contain (all of it inside the pile's circle); default auto")
      ->check(oneOf({"auto", "cover", "contain"}))
      ->type_name("MODE");
  app.add_option("--focus", focus, "Picture point X,Y (fractions 0 to 1) to put at the centre, at cover's size")
      ->type_name("X,Y");
  // Read with strtod, as --focus is: the window prints both in their shortest
  // exact form, and they must come back as the very same doubles.
  std::string zoom;
  app.add_option("--zoom", zoom, "Z times the size the framing gives, 0.1 to 10 (default 1)")->type_name("Z");
  app.add_flag("--version", version, "Print the version and exit");

  try {
    // CallForHelp is itself a ParseError, so its handler must come first, or --help would end as a
    // usage error with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), out);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(err, "pourtrait: %s (try 'pourtrait --help')\n", usageText(e).c_str());
    return 2;
  }
  // Comes before the version test, so --version beside an unknown option is refused.
  if (!app.remaining().empty()) {
    std::fprintf(err, "pourtrait: unknown option '%s' (try 'pourtrait --help')\n",
                 escapedControls(app.remaining().front()).c_str());
    return 2;
  }
  if (version) {
    std::fputs("pourtrait " POURTRAIT_VERSION "\n", out);
    return 0;
  }
  // Loses nothing: the check on --seed has limited it to 32 bits.
  if (seed) options.seed = static_cast<std::uint32_t>(*seed);
  options.anyGiven = argc > 1;
  if (!options.pictures.empty()) options.picture = options.pictures.front();
  // A folder to write into: named with a trailing '/', or one that exists
  // when there are pictures to write (without, an existing folder is a file
  // name that cannot be written, as it always was).
  const auto isFolder = [&](const std::filesystem::path& path) {
    std::error_code ec;
    // "out/" is a folder even before it exists; "out" is one only if it exists and pictures were
    // given. The emptiness test guards back(), and a failed look at the file system counts as no
    // folder.
    return (!path.empty() && path.native().back() == '/') ||
           (!options.pictures.empty() && std::filesystem::is_directory(path, ec));
  };
  options.outputIsFolder = options.output && isFolder(*options.output);
  options.videoIsFolder = options.video && isFolder(*options.video);
  const auto usage = [err](const std::string& message) {
    std::fprintf(err, "pourtrait: %s (try 'pourtrait --help')\n", message.c_str());
    return 2;
  };
  if (options.video && !options.videoIsFolder && !videoKindOf(*options.video))
    return usage("--video: '" + shownName(*options.video) + "' does not end in .mp4, .webm or .gif");
  if (options.video && !options.videoIsFolder && app.count("--video-format") > 0)
    return usage("--video-format goes with a folder given to --video, DIR/");
  if (options.output && !options.outputIsFolder) {
    std::string extension = options.output->extension().string();
    // The extension is compared in lower case, so "POUR.PNG" passes. tolower is undefined for
    // negative values, which a plain char may hold, hence the cast.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".png")
      return usage("--output: '" + shownName(*options.output) + "' does not end in .png, the one format it writes");
  }
  if (options.pictures.size() > 1 && ((options.output && !options.outputIsFolder) ||
                                      (options.video && !options.videoIsFolder)))
    return usage("several pictures need a folder to write into: --output DIR/ or --video DIR/");
  // batchTarget relies on the flags this tests. With --output out/, "a/cat.jpg" and "b/cat.webp"
  // both lead to "out/cat.png" and are refused, as is one picture given twice.
  if (options.outputIsFolder || options.videoIsFolder) {
    if (options.pictures.empty()) return usage("a folder given to --output or --video needs the pictures to write");
    // Two pictures that would be written under one name are refused before anything starts.
    for (std::size_t a = 0; a < options.pictures.size(); ++a)
      for (std::size_t b = a + 1; b < options.pictures.size(); ++b)
        if (batchTarget(options, options.pictures[a]) == batchTarget(options, options.pictures[b]))
          return usage(shownName(options.pictures[a]) + " and " + shownName(options.pictures[b]) +
                       " would both be written as " + shownName(batchTarget(options, options.pictures[a])));
  }
  // No output may replace a picture it is made from. (A hard link is safe:
  // the output is written under another name and renamed over the link.)
  for (const auto& picture : options.pictures) {
    // Stays empty when the run only opens a window, and then nothing is compared.
    std::optional<std::filesystem::path> target;
    if (options.outputIsFolder || options.videoIsFolder)
      target = batchTarget(options, picture);
    else if (options.output)
      target = options.output;
    else if (options.video)
      target = options.video;
    // Both sides go through realPath, so different spellings and symbolic links still match.
    // "in/cat.png" with --output in/ is refused, while "in/cat.jpg" there passes, since it is
    // written as "in/cat.png".
    if (target && realPath(*target) == realPath(picture))
      return usage("the output " + shownName(*target) + " would replace the picture " + shownName(picture));
  }
  // oneOf has let only three words through, so what is neither cover nor contain is auto.
  options.framing.fit = fit == "cover" ? FitMode::cover : fit == "contain" ? FitMode::contain : FitMode::automatic;
  if (!zoom.empty()) {
    char* end = nullptr;
    const double z = std::strtod(zoom.c_str(), &end);
    // Refuses a text with no number at its start, one with something after it ("2x"), and one out
    // of range. The range is tested as a negated "within", because NaN fails every comparison and
    // would slip past "below or above".
    if (end == zoom.c_str() || *end != '\0' || !(z >= minZoom && z <= maxZoom))
      return usage("--zoom: '" + escapedControls(zoom) + "' is not a number from 0.1 to 10");
    options.framing.zoom = z;
  }
  if (!focus.empty()) {
    double x = 0, y = 0;
    char tail = 0;
    // The %c catches anything after the second number: "0.5,0.5" converts 2 items, "0.5,0.5x" 3
    // and "0.5" only 1, so exactly 2 is right. NaN fails the negated range here too.
    if (std::sscanf(focus.c_str(), "%lf,%lf%c", &x, &y, &tail) != 2 || !(x >= 0 && x <= 1 && y >= 0 && y <= 1)) {
      std::fprintf(err, "pourtrait: --focus: '%s' is not X,Y with both from 0 to 1 (try 'pourtrait --help')\n",
                   escapedControls(focus).c_str());
      return 2;
    }
    if (options.framing.fit != FitMode::automatic) {
      std::fprintf(err, "pourtrait: --focus frames the picture itself and cannot go with --fit %s (try 'pourtrait "
                        "--help')\n", fit.c_str());
      return 2;
    }
    // Set together and only after every check, so a focus from the command line always has both
    // coordinates.
    options.framing.focusX = x;
    options.framing.focusY = y;
  }
  return std::nullopt;
}
