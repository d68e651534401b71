// The decoder against GNU objdump over every instruction of a library's code:
// lengths and texts, counted per encoding class.
//
//   crash_disasm_diff [--show N] [--pairs N] [--unknown N] [--section NAME] [--require CLASS=PERCENT]... [--no-wrong CLASS]... FILE...
//
// For each class: the instructions objdump decodes, how many the decoder
// claims, how many have objdump's length, how many its text; the decoder's
// "unknown" answers (right length, no instruction named); and the wrong ones,
// named instructions whose text differs. --show prints that many differing
// texts per class, --unknown that many unknown answers, --pairs the commonest pairs of differing mnemonics. --require fails the run when a class's text agreement
// (over the instructions objdump decodes) is below PERCENT; --no-wrong when a
// class has any wrong text or length. The exit code is 0 when every check holds.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ObjdumpText.h"
#include "Unassemble.h"

namespace {

using namespace objdumptext;

// Relative targets as addresses, as objdump shows them.
class Decoder : public BytesUnassembler {
 public:
  void Reference(uint64_t& value, char& sign, int) override {
    if (!(flags & uafRelative)) return;
    uint64_t here = CurrentAddress();
    value = sign == '-' ? here - value : here + value;
    sign = 0;
  }
};

struct Counts {
  long total = 0, claimed = 0, length = 0, text = 0, unknown = 0, wrongLength = 0, wrongText = 0;
  std::vector<std::string> shown;
  std::map<std::string, long> pairs;  // "ours -> objdump" mnemonics of the differing texts
};

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x ", p[i]);
    s += b;
  }
  return s;
}

double Percent(long part, long whole) { return whole ? 100.0 * double(part) / double(whole) : 100.0; }

}  // namespace

int main(int argc, char** argv) {
  int show = 0;
  int pairs = 0;
  int unknowns = 0;
  std::vector<std::string> files;
  std::vector<std::string> sections;
  std::map<std::string, double> required;
  std::vector<std::string> noWrong;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--show" && i + 1 < argc) {
      show = std::atoi(argv[++i]);
    } else if (a == "--unknown" && i + 1 < argc) {
      unknowns = std::atoi(argv[++i]);
    } else if (a == "--pairs" && i + 1 < argc) {
      pairs = std::atoi(argv[++i]);
    } else if (a == "--section" && i + 1 < argc) {
      sections.push_back(argv[++i]);
    } else if (a == "--require" && i + 1 < argc) {
      std::string r = argv[++i];
      size_t eq = r.find('=');
      if (eq == std::string::npos) return 2;
      required[r.substr(0, eq)] = std::atof(r.c_str() + eq + 1);
    } else if (a == "--no-wrong" && i + 1 < argc) {
      noWrong.push_back(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: %s [--show N] [--section NAME] [--require CLASS=PCT] [--no-wrong CLASS] FILE...\n",
                   argv[0]);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return 2;
  if (sections.empty()) sections.push_back(".text");

  bool ok = true;
  for (const std::string& file : files) {
    Counts counts[kClassCount + 1];
    for (const std::string& name : sections) {
      Section section;
      if (!ReadSection(file, name.c_str(), section)) {
        std::fprintf(stderr, "%s: no section %s\n", file.c_str(), name.c_str());
        return 1;
      }
      std::string temp = "/tmp/qrlog-disasm-diff-" + std::to_string(getpid());
      auto theirs = Run(section.bytes, section.address, temp);
      if (theirs.empty()) {
        std::fprintf(stderr, "%s: objdump gave nothing\n", file.c_str());
        return 1;
      }
      const std::vector<uint8_t>& code = section.bytes;
      for (const auto& [offset, o] : theirs) {
        if (IsBad(o) || offset >= code.size()) continue;
        const size_t room = code.size() - offset;
        const int cls = ClassOf(&code[offset], room < 16 ? room : 16);
        Counts* targets[] = {&counts[cls], &counts[kClassCount]};
        Decoder d;
        d.options = uaoSizeKeywords | uaoHexSuffix | uaoMode64;
        d.source.SetBuffer(code.data() + offset, room, section.address + offset);
        int decoded = d.Decode();
        char text[256];
        d.InstructionText(text, sizeof text);
        const bool unknown = !decoded || (d.flags & uafUndecoded);
        const bool sameLength = decoded && int(d.length) == o.length;
        const bool sameText = !unknown && sameLength && SameText(text, o.text);
        for (Counts* c : targets) {
          ++c->total;
          if (unknown) {
            ++c->unknown;
            if (sameLength) ++c->length;
            if (!sameLength) ++c->wrongLength;
            continue;
          }
          ++c->claimed;
          if (sameLength) ++c->length; else ++c->wrongLength;
          if (sameText) ++c->text; else ++c->wrongText;
        }
        if (!sameText && !unknown && pairs) {
          Text a = Parse(text), b = Parse(o.text);
          ++counts[cls].pairs[a.mnemonic + " -> " + b.mnemonic];
        }
        if ((unknown ? counts[cls].unknown <= unknowns : !sameText && int(counts[cls].shown.size()) < show)) {
          char line[1024];
          std::snprintf(line, sizeof line, "  %-6s %08llx  %-45s ours: %-40s objdump: %s", ClassName(cls),
                        static_cast<unsigned long long>(section.address + offset),
                        Hex(&code[offset], size_t(o.length) < room ? size_t(o.length) : room).c_str(), text,
                        o.text.c_str());
          counts[cls].shown.push_back(line);
        }
      }
    }
    std::printf("%s\n", file.c_str());
    std::printf("  %-9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "class", "objdump", "claimed", "length", "text", "unknown",
                "wrong", "text%", "length%");
    for (int c = 0; c <= kClassCount; ++c) {
      const Counts& n = counts[c];
      if (!n.total) continue;
      const char* name = c == kClassCount ? "all" : ClassName(c);
      std::printf("  %-9s %9ld %9ld %9ld %9ld %9ld %8ld %7.3f%% %7.3f%%\n", name, n.total, n.claimed, n.length, n.text,
                  n.unknown, n.wrongText, Percent(n.text, n.total), Percent(n.length, n.total));
      for (const std::string& s : n.shown) std::printf("%s\n", s.c_str());
      if (pairs && c < kClassCount) {
        std::vector<std::pair<long, std::string>> sorted;
        for (const auto& [k, v] : n.pairs) sorted.push_back({v, k});
        std::sort(sorted.rbegin(), sorted.rend());
        for (size_t k = 0; k < sorted.size() && int(k) < pairs; ++k)
          std::printf("    %7ld  %s\n", sorted[k].first, sorted[k].second.c_str());
      }
      auto req = required.find(name);
      if (req != required.end() && Percent(n.text, n.total) < req->second) {
        std::printf("  FAIL: %s text agreement %.3f%% is below %.3f%%\n", name, Percent(n.text, n.total), req->second);
        ok = false;
      }
      for (const std::string& w : noWrong) {
        if (w != name) continue;
        if (n.wrongText || n.wrongLength) {
          std::printf("  FAIL: %s has %ld wrong texts and %ld wrong lengths\n", name, n.wrongText, n.wrongLength);
          ok = false;
        }
      }
    }
  }
  return ok ? 0 : 1;
}
