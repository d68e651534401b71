#include "Options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// getopt_long's value for the option at index i of the table.
constexpr int kFirstLong = 0x100;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Edits (a letter put in, left out, changed, or two neighbours swapped) that
// turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The option as typed, without its dashes and its "=value".
std::string_view TypedName(std::string_view arg) {
  while (!arg.empty() && arg[0] == '-') arg.remove_prefix(1);
  return arg.substr(0, arg.find('='));
}

std::string Suggestion(std::string_view typed, std::span<const OptionSpec> options) {
  std::vector<const char*> names;
  for (const OptionSpec& o : options)
    if (!o.foreign) names.push_back(o.name);
  names.push_back("help");
  const char* close = ClosestName(typed, names);
  return close ? std::string(" (did you mean --") + close + "?)" : std::string();
}

}  // namespace

Args ParseOptions(int argc, char** argv, int first, std::span<const OptionSpec> options, bool singleDash) {
  Args out;
  // getopt_long reorders what it is given and keeps its state in globals: it
  // gets a copy, and starts afresh.
  std::vector<char*> args = {argv[0]};
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const int count = int(args.size()) - 1;
  std::vector<option> longs;
  bool ownHelp = false;
  for (size_t i = 0; i < options.size(); ++i) {
    longs.push_back({options[i].name, options[i].value ? required_argument : no_argument, nullptr, kFirstLong + int(i)});
    ownHelp = ownHelp || std::strcmp(options[i].name, "help") == 0;
  }
  if (!ownHelp) longs.push_back({"help", no_argument, nullptr, 'h'});
  longs.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 0;
  // "-": files come back in order as 1; ":": a missing value as ':'.
  constexpr const char* kShort = "-:h";
  for (;;) {
    const int at = std::max(optind, 1);
    const int c = singleDash ? getopt_long_only(count, args.data(), kShort, longs.data(), nullptr)
                             : getopt_long(count, args.data(), kShort, longs.data(), nullptr);
    if (c == -1) break;
    const std::string typed = at < count ? args[at] : "";
    if (c == 1) {
      out.files.emplace_back(optarg);
      continue;
    }
    // "-name" only by its whole name: "-c" is no "--crash-report".
    const bool oneDash = singleDash && typed.size() >= 2 && typed[0] == '-' && typed[1] != '-';
    const int matched = c == ':' || c == '?' ? optopt : c;
    if (oneDash && matched != 0) {
      const std::string_view name = TypedName(typed);
      const int i = matched - kFirstLong;
      const bool whole = matched == 'h' ? name == "h" || name == "help"
                         : i >= 0 && size_t(i) < options.size() ? name == options[size_t(i)].name
                                                                : true;
      if (!whole) {
        out.error = "unknown option " + typed;
        return out;
      }
    }
    if (c == 'h') {
      out.help = true;
      return out;
    }
    if (c == ':') {
      const int i = optopt - kFirstLong;
      out.error = i >= 0 && size_t(i) < options.size() ? std::string("option --") + options[i].name + " needs a value"
                                                     : "option " + typed + " needs a value";
      return out;
    }
    if (c == '?') {
      const int i = optopt - kFirstLong;
      if (i >= 0 && size_t(i) < options.size()) {
        out.error = std::string("option --") + options[i].name + " takes no value";
      } else if (optopt > 0 && optopt < kFirstLong) {
        out.error = std::string("unknown option -") + char(optopt);
      } else {
        // An unknown name, or the start of more than one.
        const std::string_view name = TypedName(typed);
        std::string matches;
        for (const OptionSpec& o : options)
          if (!o.foreign && std::string_view(o.name).substr(0, name.size()) == name && !name.empty())
            matches += std::string(matches.empty() ? "" : ", ") + "--" + o.name;
        if (!ownHelp && !name.empty() && std::string_view("help").substr(0, name.size()) == name)
          matches += std::string(matches.empty() ? "" : ", ") + "--help";
        if (matches.find(',') != std::string::npos)
          out.error = "option " + typed + " is ambiguous: " + matches;
        else
          out.error = "unknown option " + typed + Suggestion(name, options);
      }
      return out;
    }
    const OptionSpec& spec = options[size_t(c - kFirstLong)];
    // Qt reads its own options by their full names only.
    if (spec.foreign && TypedName(typed) != spec.name) {
      out.error = "unknown option " + typed;
      return out;
    }
    if (out.values.count(spec.name)) {
      out.error = std::string("option --") + spec.name + " given twice";
      return out;
    }
    out.values[spec.name] = spec.value && optarg ? optarg : "";
  }
  for (int i = optind; i < count; ++i) out.files.emplace_back(args[size_t(i)]);
  return out;
}

const char* ClosestName(std::string_view word, std::span<const char* const> names) {
  if (word.empty()) return nullptr;
  const std::string typed = Lower(word);
  const char* best = nullptr;
  size_t bestDistance = 0;
  int starts = 0;
  const char* started = nullptr;
  for (const char* name : names) {
    const std::string candidate = Lower(name);
    const size_t distance = EditDistance(typed, candidate);
    // Two edits at most, and no more than half the name: "sumary", not "sum" for "split".
    if (distance <= 2 && distance * 2 <= candidate.size() && (!best || distance < bestDistance)) {
      best = name;
      bestDistance = distance;
    }
    if (typed.size() >= 2 && candidate.compare(0, typed.size(), typed) == 0) {
      ++starts;
      started = name;
    }
  }
  if (best) return best;
  return starts == 1 ? started : nullptr;
}

std::string SynopsisText(std::string_view prefix, std::span<const OptionSpec> options, std::string_view tail,
                         size_t indent, size_t width) {
  std::vector<std::string> words;
  for (const OptionSpec& o : options) {
    if (o.foreign) continue;
    std::string word = std::string("--") + o.name;
    if (o.value) word += std::string(" ") + o.value;
    words.push_back(o.required ? word : "[" + word + "]");
  }
  if (!tail.empty()) words.emplace_back(tail);
  std::string out(prefix);
  size_t column = prefix.size();
  for (const std::string& word : words) {
    if (column + 1 + word.size() > width && column > indent) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

std::string OptionsHelpText(std::span<const OptionSpec> options) {
  constexpr size_t kHelpColumn = 26;
  std::string out;
  for (const OptionSpec& o : options) {
    if (o.foreign) continue;
    std::string left = std::string("  --") + o.name;
    if (o.value) left += std::string(" ") + o.value;
    if (left.size() + 2 <= kHelpColumn)
      left.resize(kHelpColumn, ' ');
    else
      left += "\n" + std::string(kHelpColumn, ' ');
    out += left;
    for (const char* p = o.help; *p; ++p) {
      out += *p;
      if (*p == '\n') out.append(kHelpColumn, ' ');
    }
    out += '\n';
  }
  return out;
}
