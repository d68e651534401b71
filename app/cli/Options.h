#pragma once
// The options of the command line, read with getopt_long from one table per
// command, the texts of --help made from the same tables, and the closest
// name to a mistyped one.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OptionSpec {
  const char* name;   // without "--"
  const char* value;  // what the value looks like in the usage ("DIR"); null: a flag
  const char* help;   // for --help; lines after the first start with "\n"
  bool required = false;  // shown without brackets in the usage
  bool foreign = false;   // Qt's: taken only by its exact name, not listed in --help
};

struct Args {
  std::map<std::string, std::string> values;  // option name -> value ("" for a flag)
  std::vector<std::string> files;             // in order; everything after "--"
  bool help = false;                          // -h or --help: nothing else was looked at after it
  std::string error;                          // what is wrong with the command line
};

// Reads argv[first...]: "--name value", "--name=value", a unique abbreviation
// of a name, "-h"/"--help"; "--" ends the options and "-" is a file. With
// singleDash, "-name" is taken for "--name" too (Qt's options are spelt so).
// Reading stops at the first error or at --help.
Args ParseOptions(int argc, char** argv, int first, std::span<const OptionSpec> options, bool singleDash = false);

// The name among names that word was most likely meant to be (letter case
// ignored: two letters wrong, swapped or left out, or the start of a name),
// or null.
const char* ClosestName(std::string_view word, std::span<const char* const> names);

// "[--by site|address|date] [--csv] ..." broken into lines of at most width
// columns after the first line's prefix; every later line starts with indent blanks.
std::string SynopsisText(std::string_view prefix, std::span<const OptionSpec> options, std::string_view tail,
                         size_t indent, size_t width = 80);
// One entry per option that is not foreign: "  --name VALUE" and its help, aligned.
std::string OptionsHelpText(std::span<const OptionSpec> options);
