#pragma once
// The instruction texts of GNU objdump (-M intel) and of the decoder brought
// to one form, so that two texts of the same instruction compare equal: case,
// number notation (0x1f, 1Fh, -1 and 0xffffffff), objdump's symbol and
// address comments, its rip+offset form (the decoder shows the target), the
// default segment, scale 1 and displacement 0, the aliases of condition codes
// and the string instructions' operand forms. Size keywords count only when
// both texts carry one (the decoder leaves them out beside a register).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace objdumptext {

struct Token {
  enum Kind { kWord, kNumber, kPunct } kind = kPunct;
  std::string text;    // words and punctuation
  uint64_t value = 0;  // numbers (negative ones as two's complement)
};

struct Operand {
  std::string size;  // "dword", "xmmword", ... or ""
  bool broadcast = false;  // "dword bcst [rax]" or "dword ptr [rax]{1to16}"
  std::vector<Token> tokens;
};

struct Text {
  std::vector<std::string> prefixes;
  std::string mnemonic;
  std::vector<Operand> operands;
};

inline std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

inline std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\n\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\n\r");
  return s.substr(a, b - a + 1);
}

inline bool IsPrefixWord(const std::string& w) {
  static const char* const kWords[] = {"rep",  "repe", "repz",   "repne",   "repnz",   "lock",   "bnd", "notrack",
                                       "data16", "data32", "addr32", "addr16", "cs", "ds", "es", "ss", "fs", "gs",
                                       "xacquire", "xrelease", "{vex}", "{evex}", "{vex3}"};
  for (const char* k : kWords)
    if (w == k) return true;
  return w.rfind("rex", 0) == 0 && (w.size() == 3 || w[3] == '.');
}

// Condition codes by their canonical spelling.
inline std::string CanonicalCondition(const std::string& cc) {
  static const std::map<std::string, std::string> kAliases = {
      {"c", "b"},    {"nae", "b"}, {"nb", "ae"}, {"nc", "ae"}, {"z", "e"},  {"nz", "ne"}, {"na", "be"},
      {"nbe", "a"},  {"pe", "p"},  {"po", "np"}, {"nge", "l"}, {"nl", "ge"}, {"ng", "le"}, {"nle", "g"},
  };
  auto it = kAliases.find(cc);
  return it == kAliases.end() ? cc : it->second;
}

inline bool IsCondition(const std::string& cc) {
  static const char* const kCodes[] = {"o", "no", "b",  "c",   "nae", "ae", "nb", "nc", "e",  "z",  "ne",
                                       "nz", "be", "na", "a", "nbe", "s",  "ns", "p",  "pe", "np", "po",
                                       "l",  "nge", "ge", "nl", "le", "ng", "g",  "nle"};
  for (const char* k : kCodes)
    if (cc == k) return true;
  return false;
}

inline std::string CanonicalMnemonic(std::string m) {
  if (m == "movabs") return "mov";
  if (m == "xchg") return m;
  for (const char* family : {"cmov", "set", "j"}) {
    size_t n = std::strlen(family);
    if (m.size() > n && m.compare(0, n, family) == 0 && IsCondition(m.substr(n)))
      return std::string(family) + CanonicalCondition(m.substr(n));
  }
  return m;
}

// Tokens of one operand: words (registers, "to"), numbers, punctuation.
inline std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (std::isalpha(uint8_t(c)) || c == '_' || c == '.') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(uint8_t(s[j])) || s[j] == '_' || s[j] == '.')) ++j;
      out.push_back({Token::kWord, s.substr(i, j - i), 0});
      i = j;
      continue;
    }
    if (std::isdigit(uint8_t(c))) {
      size_t j = i;
      uint64_t v = 0;
      if (c == '0' && i + 1 < s.size() && s[i + 1] == 'x') {
        j = i + 2;
        while (j < s.size() && std::isxdigit(uint8_t(s[j]))) v = v * 16 + uint64_t(std::stoi(std::string(1, s[j++]), nullptr, 16));
      } else {
        size_t k = i;
        while (k < s.size() && std::isxdigit(uint8_t(s[k]))) ++k;
        if (k < s.size() && s[k] == 'h') {
          for (size_t m = i; m < k; ++m) v = v * 16 + uint64_t(std::stoi(std::string(1, s[m]), nullptr, 16));
          j = k + 1;
        } else {
          while (j < s.size() && std::isdigit(uint8_t(s[j]))) v = v * 10 + uint64_t(s[j++] - '0');
        }
      }
      out.push_back({Token::kNumber, "", v});
      i = j;
      continue;
    }
    out.push_back({Token::kPunct, std::string(1, c), 0});
    ++i;
  }
  // A sign at the start of an operand belongs to its number.
  if (out.size() >= 2 && out[0].kind == Token::kPunct && (out[0].text == "-" || out[0].text == "+") &&
      out[1].kind == Token::kNumber) {
    Token n = out[1];
    if (out[0].text == "-") n.value = uint64_t(0) - n.value;
    out.erase(out.begin(), out.begin() + 2);
    out.insert(out.begin(), n);
  }
  return out;
}

// Splits at the commas outside brackets and braces.
inline std::vector<std::string> SplitOperands(const std::string& s) {
  std::vector<std::string> out;
  int depth = 0;
  std::string current;
  for (char c : s) {
    if (c == '[' || c == '{' || c == '(') ++depth;
    if (c == ']' || c == '}' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!Trim(current).empty()) out.push_back(Trim(current));
  return out;
}

inline Operand ParseOperand(std::string s, bool hasRipTarget, uint64_t ripTarget) {
  Operand op;
  size_t ptr = s.find(" ptr ");
  size_t bcst = s.find(" bcst ");
  if (ptr != std::string::npos) {
    op.size = Trim(s.substr(0, ptr));
    s = s.substr(ptr + 5);
  } else if (bcst != std::string::npos) {
    op.size = Trim(s.substr(0, bcst));
    s = s.substr(bcst + 6);
    op.broadcast = true;
  }
  size_t to = s.find("{1to");
  if (to != std::string::npos && s.find('}', to) != std::string::npos) {
    s.erase(to, s.find('}', to) - to + 1);
    op.broadcast = true;
  }
  s = Trim(s);
  // objdump writes an absolute memory operand without brackets: "ds:0x10", "fs:0x28".
  if (s.size() > 3 && s[2] == ':' && s[3] != '[' && s[3] != '{') s = s.substr(0, 3) + "[" + s.substr(3) + "]";
  // 64-bit code ignores the cs, ds, es and ss overrides.
  for (const char* seg : {"cs:", "ds:", "es:", "ss:"})
    if (s.rfind(seg, 0) == 0) s = s.substr(3);
  if (hasRipTarget) {
    size_t rip = s.find("[rip");
    if (rip == std::string::npos) rip = s.find("[eip");
    if (rip != std::string::npos) {
      size_t close = s.find(']', rip);
      char target[32];
      std::snprintf(target, sizeof target, "[0x%llx]", static_cast<unsigned long long>(ripTarget));
      s = s.substr(0, rip) + target + (close == std::string::npos ? "" : s.substr(close + 1));
    }
  }
  op.tokens = Tokenize(s);
  // "riz", objdump's name for a SIB byte without an index, stands for nothing.
  for (size_t i = 0; i + 2 < op.tokens.size(); ++i) {
    if (op.tokens[i].kind == Token::kWord && op.tokens[i].text == "riz" && op.tokens[i + 1].text == "*") {
      size_t from = i, to = i + 3;
      if (from > 0 && op.tokens[from - 1].text == "+") {
        --from;
      } else if (to < op.tokens.size() && op.tokens[to].text == "+") {
        ++to;
      }
      op.tokens.erase(op.tokens.begin() + long(from), op.tokens.begin() + long(to));
      i = from;
    }
  }
  // What is left of "[riz*8-0x10]" is an address of its own.
  if (op.tokens.size() >= 4 && op.tokens[0].text == "[" && (op.tokens[1].text == "-" || op.tokens[1].text == "+") &&
      op.tokens[2].kind == Token::kNumber && op.tokens[3].text == "]") {
    if (op.tokens[1].text == "-") op.tokens[2].value = uint64_t(0) - op.tokens[2].value;
    op.tokens.erase(op.tokens.begin() + 1);
  }
  // Scale 1 and a displacement of 0 say nothing.
  for (size_t i = 0; i + 1 < op.tokens.size(); ++i) {
    if (op.tokens[i].kind == Token::kPunct && op.tokens[i].text == "*" && op.tokens[i + 1].kind == Token::kNumber &&
        op.tokens[i + 1].value == 1) {
      op.tokens.erase(op.tokens.begin() + long(i), op.tokens.begin() + long(i) + 2);
      --i;
    }
  }
  for (size_t i = 0; i + 2 < op.tokens.size(); ++i) {
    if (op.tokens[i].kind == Token::kPunct && (op.tokens[i].text == "+" || op.tokens[i].text == "-") &&
        op.tokens[i + 1].kind == Token::kNumber && op.tokens[i + 1].value == 0 && op.tokens[i + 2].text == "]") {
      op.tokens.erase(op.tokens.begin() + long(i), op.tokens.begin() + long(i) + 2);
    }
  }
  return op;
}

// The string instructions name their element size in the mnemonic.
inline void StringForm(Text& t) {
  static const char* const kStrings[] = {"movs", "stos", "lods", "scas", "cmps", "ins", "outs"};
  for (const char* s : kStrings) {
    if (t.mnemonic != s || t.operands.empty()) continue;
    std::string size;
    for (const Operand& op : t.operands)
      if (!op.size.empty()) size = op.size;
    if (size.empty()) {
      // Only registers: the accumulator names the size.
      for (const Operand& op : t.operands)
        if (op.tokens.size() == 1 && op.tokens[0].kind == Token::kWord) {
          const std::string& r = op.tokens[0].text;
          size = r == "al" ? "byte" : r == "ax" ? "word" : r == "eax" ? "dword" : r == "rax" ? "qword" : "";
        }
    }
    const char suffix = size == "byte" ? 'b' : size == "word" ? 'w' : size == "dword" ? 'd' : size == "qword" ? 'q' : 0;
    if (!suffix) return;
    t.mnemonic += suffix;
    t.operands.clear();
    return;
  }
}

inline Operand NumberOperand(uint64_t v) {
  Operand op;
  op.tokens.push_back({Token::kNumber, "", v});
  return op;
}

// objdump names some immediates in the mnemonic: the predicates of the
// compares (cmpltps, vcmpneq_oqpd, vpcmpnequb) and the halves of the
// carry-less multiply (pclmullqhqdq). Written back as the immediate.
inline void PredicateForm(Text& t) {
  std::string& m = t.mnemonic;
  static const char* const kHalves[] = {"lqlq", "hqlq", "lqhq", "hqhq"};
  for (const char* v : {"pclmul", "vpclmul"}) {
    size_t n = std::strlen(v);
    if (m.size() != n + 6 || m.compare(0, n, v) != 0 || m.compare(m.size() - 2, 2, "dq") != 0) continue;
    std::string half = m.substr(n, 4);
    for (int k = 0; k < 4; ++k) {
      if (half != kHalves[k]) continue;
      m = std::string(v) + "qdq";
      t.operands.push_back(NumberOperand(uint64_t((k & 1) | ((k & 2) << 3))));
      return;
    }
  }
  static const char* const kFloat[] = {"eq",      "lt",     "le",     "unord",  "neq",   "nlt",     "nle",     "ord",
                                       "eq_uq",   "nge",    "ngt",    "false",  "neq_oq", "ge",     "gt",      "true",
                                       "eq_os",   "lt_oq",  "le_oq",  "unord_s", "neq_us", "nlt_uq", "nle_uq", "ord_s",
                                       "eq_us",   "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq", "gt_oq",  "true_us"};
  for (const char* v : {"cmp", "vcmp"}) {
    size_t n = std::strlen(v);
    if (m.size() <= n + 2 || m.compare(0, n, v) != 0) continue;
    std::string type = m.substr(m.size() - 2);
    if (type != "ps" && type != "pd" && type != "ss" && type != "sd") continue;
    std::string pred = m.substr(n, m.size() - n - 2);
    for (int k = 0; k < 32; ++k) {
      if (pred != kFloat[k]) continue;
      m = std::string(v) + type;
      t.operands.push_back(NumberOperand(uint64_t(k)));
      return;
    }
  }
  static const char* const kInteger[] = {"eq", "lt", "le", "false", "neq", "nlt", "nle", "true"};
  if (m.rfind("vpcmp", 0) == 0 && m.size() > 6) {
    std::string rest = m.substr(5);
    char type = rest.back();
    if (type != 'b' && type != 'w' && type != 'd' && type != 'q') return;
    rest.pop_back();
    bool isUnsigned = !rest.empty() && rest.back() == 'u';
    if (isUnsigned) rest.pop_back();
    for (int k = 0; k < 8; ++k) {
      if (rest != kInteger[k]) continue;
      // vpcmpeqb and vpcmpeqd without a 'u' are instructions of their own
      // (0F 74, 0F 76) whenever no immediate follows.
      m = std::string("vpcmp") + (isUnsigned ? "u" : "") + type;
      t.operands.push_back(NumberOperand(uint64_t(k)));
      return;
    }
  }
}

// Parses one text. objdump's comment ("# 0x1234 <name>") gives the target of a
// rip-relative operand.
inline Text Parse(const std::string& raw) {
  std::string s = Lower(raw);
  bool hasTarget = false;
  uint64_t target = 0;
  size_t hash = s.find(" #");
  if (hash != std::string::npos) {
    std::string comment = s.substr(hash + 2);
    size_t x = comment.find("0x");
    if (x != std::string::npos) {
      target = std::strtoull(comment.c_str() + x + 2, nullptr, 16);
      hasTarget = true;
    }
    s = s.substr(0, hash);
  }
  // Symbol annotations: "call 0x1234 <memcpy@plt>".
  for (size_t lt; (lt = s.find(" <")) != std::string::npos;) {
    size_t gt = s.find('>', lt);
    s.erase(lt, gt == std::string::npos ? std::string::npos : gt - lt + 1);
  }
  Text t;
  std::vector<std::string> words;
  size_t i = 0;
  s = Trim(s);
  while (i < s.size()) {
    size_t j = s.find_first_of(" \t", i);
    std::string w = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (t.mnemonic.empty() && IsPrefixWord(w)) {
      t.prefixes.push_back(w);
    } else if (t.mnemonic.empty()) {
      t.mnemonic = w;
    } else {
      break;
    }
    if (j == std::string::npos) {
      i = s.size();
      break;
    }
    i = s.find_first_not_of(" \t", j);
    if (i == std::string::npos) i = s.size();
  }
  // The decoder writes a segment override of a string instruction into its
  // mnemonic ("gs:stosb").
  size_t colon = t.mnemonic.find(':');
  if (colon != std::string::npos && colon + 1 < t.mnemonic.size()) {
    t.prefixes.push_back(t.mnemonic.substr(0, colon));
    t.mnemonic = t.mnemonic.substr(colon + 1);
  }
  std::string rest = i < s.size() ? s.substr(i) : "";
  for (const std::string& op : SplitOperands(rest)) t.operands.push_back(ParseOperand(op, hasTarget, target));
  t.mnemonic = CanonicalMnemonic(t.mnemonic);
  for (std::string& p : t.prefixes) {
    if (p == "repz" || p == "repe") p = "rep";
    if (p == "repnz") p = "repne";
  }
  StringForm(t);
  PredicateForm(t);
  // xlat reads [rbx+al]: the operand says nothing more.
  if (t.mnemonic == "xlat") t.operands.clear();
  return t;
}

// Whether two numbers are one value at some width (0xffffffff and -1 at 32 bits).
inline bool SameNumber(uint64_t a, uint64_t b) {
  if (a == b) return true;
  for (int w : {8, 16, 32}) {
    const uint64_t mask = (uint64_t(1) << w) - 1;
    auto fits = [&](uint64_t x) { return x <= mask || x >= ~(mask >> 1); };
    if ((a & mask) == (b & mask) && fits(a) && fits(b)) return true;
  }
  return false;
}

inline bool SameOperand(const Operand& a, const Operand& b) {
  if (!a.size.empty() && !b.size.empty() && a.size != b.size) return false;
  if (a.broadcast != b.broadcast) return false;
  if (a.tokens.size() != b.tokens.size()) return false;
  for (size_t i = 0; i < a.tokens.size(); ++i) {
    const Token& x = a.tokens[i];
    const Token& y = b.tokens[i];
    if (x.kind != y.kind) return false;
    if (x.kind == Token::kNumber ? !SameNumber(x.value, y.value) : x.text != y.text) return false;
  }
  return true;
}

// Segment prefixes before an instruction without a memory operand of that
// segment (the padding nops), data16 and rex words are encoding detail.
inline std::vector<std::string> MeaningfulPrefixes(const Text& t) {
  std::vector<std::string> out;
  for (const std::string& p : t.prefixes) {
    if (!out.empty() && out.back() == p) continue;  // a repeated prefix counts once
    if (p == "cs" || p == "ds" || p == "es" || p == "ss" || p == "fs" || p == "gs") continue;
    if (p == "data16" || p == "data32" || p == "addr32" || p == "addr16" || p.rfind("rex", 0) == 0) continue;
    out.push_back(p);
  }
  // The order of prefixes says nothing.
  std::sort(out.begin(), out.end());
  return out;
}

inline bool Same(const Text& a, const Text& b) {
  if (a.mnemonic != b.mnemonic || a.operands.size() != b.operands.size()) return false;
  if (MeaningfulPrefixes(a) != MeaningfulPrefixes(b)) return false;
  for (size_t i = 0; i < a.operands.size(); ++i)
    if (!SameOperand(a.operands[i], b.operands[i])) return false;
  return true;
}

inline bool SameText(const std::string& ours, const std::string& objdump) { return Same(Parse(ours), Parse(objdump)); }

// ---- what objdump prints and where an instruction's class is read

struct Instruction {
  int length = 0;
  std::string text;
};

// objdump over raw bytes as code at address; instructions by offset.
inline std::map<uint64_t, Instruction> Run(const std::vector<uint8_t>& bytes, uint64_t address, const std::string& tempPath,
                                           const char* machine = "i386:x86-64") {
  {
    std::ofstream out(tempPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  char vma[32];
  std::snprintf(vma, sizeof vma, "0x%llx", static_cast<unsigned long long>(address));
  std::string command = std::string("objdump -D -z -w -b binary -M intel -m ") + machine + " --adjust-vma=" + vma +
                        " '" + tempPath + "'";
  std::map<uint64_t, Instruction> result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line = buffer;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 1 >= line.size() || line[colon + 1] != '\t') continue;
    char* end = nullptr;
    uint64_t at = std::strtoull(line.c_str(), &end, 16);
    if (end != line.c_str() + colon) continue;
    size_t hexStart = colon + 2;
    size_t tab = line.find('\t', hexStart);
    std::string hex = line.substr(hexStart, tab == std::string::npos ? std::string::npos : tab - hexStart);
    int count = 0;
    for (size_t k = 0; k + 1 < hex.size(); ++k)
      if (std::isxdigit(uint8_t(hex[k])) && std::isxdigit(uint8_t(hex[k + 1]))) ++count, ++k;
    Instruction& ins = result[at - address];
    ins.length = count;
    ins.text = tab == std::string::npos ? "" : Trim(line.substr(tab + 1));
  }
  pclose(pipe);
  std::remove(tempPath.c_str());
  return result;
}

inline bool IsBad(const Instruction& o) {
  return o.text.find("(bad)") != std::string::npos || o.text.rfind(".byte", 0) == 0 || o.text.empty();
}

// Encoding classes of an instruction by its leading bytes.
enum Class { kOneByte, kTwoByte, k0F38, k0F3A, kX87, kVex, kEvex, kXop, k3DNow, kClassCount };

inline const char* ClassName(int c) {
  static const char* const kNames[] = {"one-byte", "0F", "0F38", "0F3A", "x87", "VEX", "EVEX", "XOP", "3DNow"};
  return c >= 0 && c < kClassCount ? kNames[c] : "?";
}

inline Class ClassOf(const uint8_t* p, size_t n) {
  size_t i = 0;
  auto legacyPrefix = [](uint8_t b) {
    switch (b) {
      case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0x67: case 0xF0: case 0xF2:
      case 0xF3:
        return true;
      default:
        return false;
    }
  };
  while (i < n && legacyPrefix(p[i])) ++i;
  while (i < n && (p[i] & 0xF0) == 0x40) ++i;
  if (i >= n) return kOneByte;
  const uint8_t b = p[i];
  if (b == 0xC4 || b == 0xC5) return kVex;
  if (b == 0x62) return kEvex;
  if (b == 0x8F && i + 1 < n && (p[i + 1] & 0x1F) >= 8) return kXop;
  if (b >= 0xD8 && b <= 0xDF) return kX87;
  if (b == 0x0F && i + 1 < n) {
    if (p[i + 1] == 0x38) return k0F38;
    if (p[i + 1] == 0x3A) return k0F3A;
    if (p[i + 1] == 0x0F) return k3DNow;
    return kTwoByte;
  }
  return kOneByte;
}

// One executable section of an ELF64 file.
struct Section {
  std::string name;
  std::vector<uint8_t> bytes;
  uint64_t address = 0;
};

// The named section of an ELF64 file, read through its section header table.
inline bool ReadSection(const std::string& path, const char* wanted, Section& section) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &file[at], 2); return v; };
  auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &file[at], 4); return v; };
  auto u64 = [&](size_t at) { uint64_t v; std::memcpy(&v, &file[at], 8); return v; };
  if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[4] != 2) return false;
  uint64_t shoff = u64(0x28);
  uint16_t shentsize = u16(0x3A), shnum = u16(0x3C), shstrndx = u16(0x3E);
  if (shoff == 0 || shstrndx >= shnum || shoff + uint64_t(shnum) * shentsize > file.size()) return false;
  uint64_t names = u64(shoff + uint64_t(shstrndx) * shentsize + 0x18);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t h = shoff + size_t(i) * shentsize;
    uint64_t name = names + u32(h);
    if (name >= file.size() || std::strcmp(reinterpret_cast<const char*>(&file[name]), wanted) != 0) continue;
    uint64_t offset = u64(h + 0x18), size = u64(h + 0x20);
    if (offset + size > file.size()) return false;
    section.name = wanted;
    section.address = u64(h + 0x10);
    section.bytes.assign(file.begin() + long(offset), file.begin() + long(offset + size));
    return true;
  }
  return false;
}

}  // namespace objdumptext
