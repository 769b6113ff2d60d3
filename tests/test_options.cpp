// The command line: what each option gives, and that every usage error stops
// with one line and status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Runs parseOptions inside the test process on short argument lists and checks what it leaves
// behind: a status, the filled Options and the text on its two streams. The helper parse gathers
// these into one Parsed, so a test is a call followed by checks on its fields. An empty status
// means that the run goes on, 0 that help or version was printed, and 2 a usage error. The tests
// share no state, since parse starts each time from new Options and new temporary streams.
struct Parsed {
  std::optional<int> status;
  Options options;
  std::string out, err;
};

// Takes over the stream and closes it, which also deletes a file from tmpfile, so a stream can be
// read back once only. The rewind is needed because the position stands after the last text
// written.
std::string readBack(std::FILE* f) {
  std::rewind(f);
  std::string text;
  // The character stays an int until it is compared, so that a byte 0xFF is not mistaken for EOF.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

// The list is taken by value so that a program name can go in front as argv[0]. For {"--seed",
// "0"} the parser gets a count of 3, with the first real argument at index 1.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "pourtrait");
  Parsed p;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  p.status = parseOptions(static_cast<int>(args.size()), args.data(), p.options, out, err);
  p.out = readBack(out);
  p.err = readBack(err);
  return p;
}

TEST(Options, NoneGivesTodaysRun) {
  const Parsed p = parse({});
  // On an optional this asks whether a value is there, not whether it is zero: a status of 0 would
  // fail here too.
  EXPECT_FALSE(p.status);
  EXPECT_FALSE(p.options.picture);
  EXPECT_FALSE(p.options.seed);
  EXPECT_FALSE(p.options.output);
  EXPECT_FALSE(p.options.record);
  EXPECT_FALSE(p.options.frames);
  EXPECT_FALSE(p.options.hold);
  EXPECT_EQ(p.out + p.err, "");
}

TEST(Options, ValuesReachTheOptions) {
  // 4294967295 is 2^32 - 1, the largest seed accepted. --hold stands right before another option
  // to show that it takes no value.
  const Parsed p = parse({"--seed", "4294967295", "--hold", "--output", "a.png", "--frame", "7", "--frames", "9",
                          "cat.jpg"});
  // Stops the test here, since the values below mean little after a refused command line, and
  // shows the parser's own message.
  ASSERT_FALSE(p.status) << p.err;
  EXPECT_EQ(p.options.picture, std::filesystem::path("cat.jpg"));
  EXPECT_EQ(p.options.seed, 4294967295u);
  EXPECT_TRUE(p.options.hold);
  EXPECT_EQ(p.options.output, std::filesystem::path("a.png"));
  EXPECT_EQ(p.options.frame, 7);
  EXPECT_EQ(p.options.frames, 9);
  // Seed 0 is a real choice, distinct from no seed: an empty optional would not equal 0u.
  EXPECT_EQ(parse({"--seed", "0"}).options.seed, 0u);
  EXPECT_EQ(parse({"--record", "dir"}).options.record, std::filesystem::path("dir"));
  EXPECT_EQ(parse({}).options.scale, 1);
  EXPECT_EQ(parse({"--scale", "4"}).options.scale, 4);

  // Several pictures: the window steps through them; a folder takes one file each.
  const Parsed several = parse({"one.png", "two.jpg"});
  ASSERT_FALSE(several.status) << several.err;
  // With several pictures, the single picture field holds the first of the list.
  EXPECT_EQ(several.options.picture, std::filesystem::path("one.png"));
  EXPECT_EQ(several.options.pictures, (std::vector<std::filesystem::path>{"one.png", "two.jpg"}));
  // The closing slash marks clips/ as a folder, which --video-format and more than one picture
  // both need.
  const Parsed batch = parse({"--video", "clips/", "--video-format", "webm", "one.png", "sub/two.jpg"});
  ASSERT_FALSE(batch.status) << batch.err;
  EXPECT_TRUE(batch.options.videoIsFolder);
  // The target drops the picture's own folder and changes the extension, so sub/two.jpg becomes
  // clips/two.webm.
  EXPECT_EQ(batchTarget(batch.options, "sub/two.jpg"), std::filesystem::path("clips/two.webm"));
  const Parsed frames = parse({"--output", "out/", "a.tiff"});
  ASSERT_FALSE(frames.status) << frames.err;
  EXPECT_EQ(batchTarget(frames.options, "a.tiff"), std::filesystem::path("out/a.png"));

  // Framing: auto unless asked, a focus as two fractions, a zoom.
  EXPECT_EQ(parse({}).options.framing.fit, FitMode::automatic);
  EXPECT_EQ(parse({"--fit", "cover"}).options.framing.fit, FitMode::cover);
  EXPECT_EQ(parse({"--fit", "contain"}).options.framing.fit, FitMode::contain);
  const Parsed focus = parse({"--focus", "0.25,1", "--zoom", "1.5"});
  ASSERT_FALSE(focus.status) << focus.err;
  // Exact comparison works because 0.25, 1 and 1.5 have exact binary forms; a value such as 0.1
  // would depend on rounding.
  EXPECT_EQ(focus.options.framing.focusX, 0.25);
  EXPECT_EQ(focus.options.framing.focusY, 1.0);
  EXPECT_EQ(focus.options.framing.zoom, 1.5);
  EXPECT_EQ(parse({}).options.framing.zoom, 1.0);
  // Without --focus the fraction stays empty, so later code can tell no focus from a chosen one.
  EXPECT_FALSE(parse({}).options.framing.focusX);
}

TEST(Options, HelpListsEveryOptionAndKeyAndVersionPrintsTheName) {
  for (const char* flag : {"-h", "--help"}) {
    const Parsed p = parse({flag});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    // "--frame " ends in a space so that the entry for --frames cannot satisfy it.
    for (const char* word : {"PICTURE", "--seed", "--hold", "--output", "--frame ", "--record", "--frames", "--scale", "--fit", "--focus", "--zoom", "--video", "--version",
                             "Space", "F11", "Escape"})
      EXPECT_NE(p.out.find(word), std::string::npos) << word << " missing from:\n" << p.out;
  }
  const Parsed v = parse({"--version"});
  EXPECT_EQ(v.status, 0);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix.
  EXPECT_EQ(v.out.rfind("pourtrait ", 0), 0u) << v.out;
}

TEST(Options, EveryUsageErrorIsOneLineWithAHintAndStatusTwo) {
  // Number cases sit at or just past the limits where possible: 4294967296 for the seed, 0 and 5
  // for a scale of 1 to 4.
  const std::vector<std::vector<const char*>> cases = {
      {"--bogus"},
      {"-x"},
      {"--seed"},
      {"--seed", "-1"},
      {"--seed", "4294967296"},
      {"--seed", "12abc"},
      {"--seed", "1.5"},
      {"--output", "a.png", "one.png", "two.png"},  // several pictures need a folder
      {"--video", "pour.mp4", "one.png", "two.png"},
      {"--output", "dir/"},                         // a folder needs pictures
      {"--video", "pour.mp4", "--video-format", "gif"},  // the format goes with a folder
      {"--video", "clips/", "--video-format", "avi", "one.png"},
      {"--output", "a.png", "--frame", "0"},
      {"--output", "a.png", "--frame", "-3"},
      {"--output", "a.png", "--frame", "ten"},
      {"--frame", "5"},  // without --output
      {"--frames", "0"},
      {"--frames", "x"},
      {"--output", "a.png", "--record", "dir"},
      {"--hold=maybe"},
      {"--scale", "0"},
      {"--scale", "5"},
      {"--scale", "1.5"},
      {"--scale", "two"},
      {"--fit", "fill"},
      {"--fit"},
      {"--focus", "0.5"},
      {"--focus", "0.5,1.5"},
      {"--focus", "-0.1,0.5"},
      {"--focus", "0.5,0.5,0.5"},
      {"--focus", "a,b"},
      {"--focus", "0.5,0.5", "--fit", "cover"},
      {"--zoom", "0"},
      {"--zoom", "11"},
      {"--zoom", "big"},
      {"--output", "frame.jpg"},
      {"--video", "pour.avi"},
      {"--video-width", "320"},  // without --video
      {"--video", "pour.mp4", "--video-width", "8"},
      {"--video", "pour.mp4", "--output", "a.png"},
      {"--video", "pour.mp4", "--record", "dir"},
      {"--output", "frame"},
      {"--output", "frame.png.txt"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const char* a : args) joined += std::string(a) + " ";
    // Names the arguments in any failure below, as all cases share the same checks.
    SCOPED_TRACE(joined);
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    // Must come before the line check: on empty text, find gives npos and size() - 1 wraps to the
    // same value, so the two would compare equal.
    ASSERT_FALSE(p.err.empty());
    // The first newline must also be the last character: in "abc\n" both sides are 3, while a
    // second line would make them differ.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;  // exactly one line
    EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
  }
}

// The words of the messages that people meet most, one style for all.
TEST(Options, UsageErrorsSayWhatIsWrongInOneStyle) {
  // Each message is only the middle part; the program name in front and the hint behind are added
  // in the comparison.
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{"--seed", "abc"}, "--seed: 'abc' is not a whole number from 0 to 4294967295"},
      {{"--seed", "4294967296"}, "--seed: '4294967296' is not a whole number from 0 to 4294967295"},
      {{"--seed", "1.5"}, "--seed: '1.5' is not a whole number from 0 to 4294967295"},
      {{"--scale", "5"}, "--scale: '5' is not a whole number from 1 to 4"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--seed", "3", "-x", "--bogus"}, "unknown option '-x'"},  // the first one
      {{"--seed"}, "--seed needs a value"},
      {{"--frame", "5"}, "--frame needs --output"},
      {{"--output", "a.png", "--record", "dir"}, "--output cannot go with --record"},
      {{"--fit", "fill"}, "--fit: 'fill' is not auto, cover or contain"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const Parsed p = parse(args);
    EXPECT_EQ(p.status, 2);
    // Compares the whole text, so a change to the prefix, the hint or the closing newline fails
    // every case here.
    EXPECT_EQ(p.err, "pourtrait: " + message + " (try 'pourtrait --help')\n");
  }
}

// In --help the left column holds an option and what it takes; what it needs
// or cannot go with follows its description.
TEST(Options, HelpGivesConstraintsAfterTheDescription) {
  const Parsed p = parse({"--help"});
  // The runs of spaces matter: both descriptions start after 20 characters, which pins the column
  // as well as the words.
  for (const char* line : {"  --output FILE.png Write one frame", "  --frame N         Frame that --output writes"})
    EXPECT_NE(p.out.find(line), std::string::npos) << line << " missing from:\n" << p.out;
  // The newline inside the searched text proves that the constraint ends its entry.
  EXPECT_NE(p.out.find("(default: the sharpest). Needs --output\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("for each picture. Not with --record or --video\n"), std::string::npos) << p.out;
  // Constraints are written as plain sentences, so neither label may appear anywhere in the help.
  EXPECT_EQ(p.out.find("Excludes:"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("Needs:"), std::string::npos) << p.out;
}

}  // namespace
