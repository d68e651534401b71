// The symbol tables against addr2line, nm and objdump: random addresses of a
// library's code named as addr2line -f names them, and its PLT stubs as
// objdump names them.
//
//   crash_symbol_diff [--count N] [--seed S] [--debug-folder DIR] [--nearest] [--show N]
//                     [--require PERCENT] LIBRARY...
//
// The library is loaded into this process and its table built as the crash
// handler builds it, with separate debug files looked for under DIR
// (/usr/lib/debug unless given; "" for none). For each of N addresses in .text
// (seed S) the table's name is compared with the outermost function addr2line
// -f -i gives (an alias at the same address counts as the same name, by the
// full symbol tables nm reads from the library and its debug file):
//
//   named     the table names the function addr2line names
//   wrong     the table names another function as fact
//   guess     the table marks the nearest symbol below as a guess ("~name")
//   unknown   the table says "<unknown>" (no symbol holds the address)
//
// Where the full symbol table is known (the library's own or its debug file),
// an address that no function holds is padding between functions: naming it
// as fact is wrong. --nearest names every address by the nearest symbol below,
// shown as fact, as the tables did without bounds. The run fails when any name
// is wrong, when fewer than PERCENT of the addresses inside functions are
// named, or when a PLT stub is named otherwise than objdump names it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../ObjdumpText.h"
#include "DebugInfo.h"
#include "Modules.h"
#include "PLog.h"
#include "Symbols.h"

namespace {

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[8192];
  std::string line;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) out.push_back(line);
  pclose(pipe);
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Addresses of every name in the full and dynamic symbol tables (nm -C), and
// the extents of the functions.
using Names = std::map<std::string, std::set<uint64_t>>;
using Extents = std::vector<std::pair<uint64_t, uint64_t>>;  // start, end

void AddNames(Names& names, Extents& extents, const std::string& file, bool dynamic) {
  for (const std::string& line :
       Lines(std::string("nm -n -S -C --defined-only ") + (dynamic ? "-D " : "") + Quote(file) + " 2>/dev/null")) {
    // "0000000000012345 0000000000000040 T name with blanks", the size only
    // where the symbol has one.
    if (line.size() < 20 || line[16] != ' ') continue;
    uint64_t address = std::strtoull(line.substr(0, 16).c_str(), nullptr, 16);
    uint64_t size = 0;
    std::string rest = line.substr(17);
    if (rest.size() > 18 && rest[16] == ' ' && rest[18] == ' ') {
      size = std::strtoull(rest.substr(0, 16).c_str(), nullptr, 16);
      rest = rest.substr(17);
    }
    if (rest.size() < 3 || rest[1] != ' ') continue;
    const char type = rest[0];
    std::string name = rest.substr(2);
    if (size && (type == 'T' || type == 't' || type == 'W' || type == 'w' || type == 'i'))
      extents.push_back({address, address + size});
    size_t at = name.find('@');  // a version: "memcpy@@GLIBC_2.14"
    if (at != std::string::npos && at > 0) name = name.substr(0, at);
    names[name].insert(address);
  }
}

// The debug file under folder that the library's build ID names; "" for none.
std::string DebugFileOf(const std::string& library, const std::string& folder) {
  if (folder.empty()) return "";
  for (const std::string& line : Lines("readelf -n " + Quote(library) + " 2>/dev/null")) {
    size_t at = line.find("Build ID: ");
    if (at == std::string::npos) continue;
    std::string id = line.substr(at + 10);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\r')) id.pop_back();
    if (id.size() < 4) return "";
    std::string path = folder + "/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
    return access(path.c_str(), R_OK) == 0 ? path : "";
  }
  return "";
}

bool SameFile(const char* a, const char* b) {
  struct stat x {}, y {};
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

struct Answer {
  std::string name;
  bool exact = false;
  bool none = false;
  uint64_t offset = 0;  // from the symbol
};

}  // namespace

int main(int argc, char** argv) {
  int count = 500, show = 10;
  unsigned seed = 20240611;
  double required = 0;
  bool nearest = false;
  std::string folder = "/usr/lib/debug";
  std::vector<std::string> libraries;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--debug-folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (a == "--require" && i + 1 < argc) {
      required = std::atof(argv[++i]);
    } else if (a == "--show" && i + 1 < argc) {
      show = std::atoi(argv[++i]);
    } else if (a == "--nearest") {
      nearest = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: %s [--count N] [--seed S] [--debug-folder DIR] [--nearest] [--show N] "
                           "[--require PERCENT] LIBRARY...\n", argv[0]);
      return 2;
    } else {
      libraries.push_back(a);
    }
  }
  if (libraries.empty()) return 2;
  SetLogPath("");
  SetDebugFileFolder(folder.c_str());

  bool ok = true;
  for (const std::string& library : libraries) {
    if (!dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      std::fprintf(stderr, "%s: %s\n", library.c_str(), dlerror());
      return 1;
    }
    RefreshModules();
    const ZModuleInfo* module = nullptr;
    for (int i = 0; i < ModuleCount() && !module; ++i)
      if (SameFile(ModuleAt(i)->path, library.c_str())) module = ModuleAt(i);
    objdumptext::Section text;
    if (!module || !objdumptext::ReadSection(library, ".text", text)) {
      std::fprintf(stderr, "%s: not loaded, or no .text\n", library.c_str());
      return 1;
    }
    const uintptr_t bias = module->bias, handle = module->hModule;
    const uint32_t options = kSymLoadImports | kSymLoadExports | kSymLoadLocals;
    auto ours = [&](uint64_t vaddr) {
      Answer a;
      if (nearest) {
        const Symbol* s = SymbolAtHandle(handle, bias + vaddr, options);
        a.none = !s;
        a.exact = s != nullptr;
        if (s) a.name = s->name;
        if (s) a.offset = bias + vaddr - s->address;
        return a;
      }
      SymbolMatch m = MatchAtHandle(handle, bias + vaddr, options);
      a.none = !m.symbol;
      a.exact = m.exact;
      if (m.symbol) a.name = m.symbol->name;
      if (m.symbol) a.offset = bias + vaddr - m.symbol->address;
      return a;
    };

    // The names the system knows, with or without the table's debug files.
    const std::string debugFile = DebugFileOf(library, folder);
    const std::string modelDebugFile = DebugFileOf(library, "/usr/lib/debug");
    Names names;
    Extents extents;
    AddNames(names, extents, library, false);
    AddNames(names, extents, library, true);
    if (!modelDebugFile.empty()) AddNames(names, extents, modelDebugFile, false);
    // With the full symbol table, an address no function holds is padding
    // between functions, where no code runs.
    const bool fullTable = !modelDebugFile.empty() || !Lines("nm " + Quote(library) + " 2>/dev/null | head -1").empty();
    auto inFunction = [&](uint64_t v) {
      for (const auto& [start, end] : extents)
        if (v >= start && v < end) return true;
      return false;
    };
    // A copy the compiler made of a function keeps its name with a suffix
    // ("msort_with_tmp.part.0", "getchar.cold"); addr2line names the original.
    auto original = [](std::string name) {
      for (const char* suffix : {".part.", ".constprop.", ".isra.", ".cold", ".lto_priv.", ".localalias"}) {
        size_t at = name.find(suffix);
        if (at != std::string::npos && at > 0) name = name.substr(0, at);
      }
      return name;
    };
    auto same = [&](const std::string& ours, const std::string& b) {
      const std::string a = original(ours);
      if (a == b) return true;
      auto x = names.find(a), y = names.find(b);
      if (x == names.end() || y == names.end()) return false;
      for (uint64_t v : x->second)
        if (y->second.count(v)) return true;
      return false;
    };

    // The addresses, and addr2line's outermost function for each.
    std::mt19937_64 random(seed);
    std::vector<uint64_t> addresses;
    for (int i = 0; i < count; ++i) addresses.push_back(text.address + random() % text.bytes.size());
    std::string command = "addr2line -a -f -i -C -e " + Quote(library);
    for (uint64_t a : addresses) {
      char hex[32];
      std::snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(a));
      command += hex;
    }
    std::map<uint64_t, std::string> theirs;
    uint64_t current = 0;
    bool functionNext = false;
    for (const std::string& line : Lines(command + " 2>/dev/null")) {
      if (line.rfind("0x", 0) == 0 && line.find(' ') == std::string::npos) {
        current = std::strtoull(line.c_str() + 2, nullptr, 16);
        functionNext = true;
        continue;
      }
      // Function and place lines alternate; the last function is the outermost.
      if (functionNext) theirs[current] = line;
      functionNext = !functionNext;
    }

    std::printf("%s (debug file: %s)\n", library.c_str(), debugFile.empty() ? "none" : debugFile.c_str());
    int named = 0, wrong = 0, guess = 0, unknown = 0, padding = 0, far = 0, shown = 0;
    for (uint64_t vaddr : addresses) {
      Answer a = ours(vaddr);
      const std::string& t = theirs[vaddr];
      if (!a.none && a.offset > 0x10000) ++far;
      if (fullTable && !inFunction(vaddr)) {
        // Named as anything, it would be named as fact where nothing is.
        if (a.exact) {
          ++wrong;
          if (shown++ < show)
            std::printf("  wrong: %08llx between functions named \"%s\"\n", static_cast<unsigned long long>(vaddr),
                        a.name.c_str());
        } else {
          ++padding;
        }
        continue;
      }
      if (a.none) {
        if (unknown++ < show)
          std::printf("  unknown: %08llx, addr2line says \"%s\"\n", static_cast<unsigned long long>(vaddr), t.c_str());
        continue;
      }
      if (!a.exact) {
        ++guess;
        continue;
      }
      if (t != "??" && same(a.name, t)) {
        ++named;
        continue;
      }
      ++wrong;
      if (shown++ < show)
        std::printf("  wrong: %08llx named \"%s\", addr2line says \"%s\"\n", static_cast<unsigned long long>(vaddr),
                    a.name.c_str(), t.c_str());
    }

    // Every PLT stub as objdump labels it.
    int stubs = 0, stubsNamed = 0;
    shown = 0;
    for (const std::string& line :
         Lines("objdump -d -C -j .plt -j .plt.sec -j .plt.got " + Quote(library) + " 2>/dev/null")) {
      // "0000000000028410 <free@plt>:"
      size_t lt = line.find(" <");
      if (line.size() < 20 || lt != 16 || line.compare(line.size() - 2, 2, ">:") != 0) continue;
      std::string label = line.substr(lt + 2, line.size() - lt - 4);
      if (label.size() < 4 || label.compare(label.size() - 4, 4, "@plt") != 0) continue;
      const uint64_t vaddr = std::strtoull(line.substr(0, 16).c_str(), nullptr, 16);
      ++stubs;
      Answer a = ours(vaddr);
      if (a.exact && a.name == label) {
        ++stubsNamed;
      } else if (shown++ < show) {
        std::printf("  PLT stub %08llx named \"%s\"%s, objdump says \"%s\"\n", static_cast<unsigned long long>(vaddr),
                    a.name.c_str(), a.exact ? "" : " (not as fact)", label.c_str());
      }
    }

    std::printf("  %d addresses in .text: %d named as addr2line names them, %d named otherwise, %d guesses, %d unknown",
                count, named, wrong, guess, unknown);
    if (fullTable) std::printf(", %d between functions (not named)", padding);
    std::printf("; %d named more than 64 KiB from their symbol\n", far);
    std::printf("  %d PLT stubs: %d named as objdump names them\n", stubs, stubsNamed);
    const int inCode = count - padding;
    const double share = inCode ? 100.0 * named / inCode : 100.0;
    if (wrong) {
      std::printf("  FAIL: %d addresses named otherwise than addr2line names them\n", wrong);
      ok = false;
    }
    if (share < required) {
      std::printf("  FAIL: %.1f%% named, below %.1f%%\n", share, required);
      ok = false;
    }
    if (stubsNamed != stubs) {
      std::printf("  FAIL: %d PLT stubs named otherwise\n", stubs - stubsNamed);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
