#include "ReportParser.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "StrFuncs.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

uint64_t Hex(const std::string& s, size_t at, size_t* end = nullptr) {
  uint64_t v = 0;
  size_t i = at;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + uint64_t(d);
  }
  if (end) *end = i;
  return v;
}

// The value after "NAME:" and blanks.
uint64_t Field(const std::string& line, const char* name) {
  size_t at = line.find(name);
  if (at == std::string::npos) return 0;
  at += std::strlen(name);
  while (at < line.size() && line[at] == ' ') ++at;
  return Hex(line, at);
}

// "Addr[ n]: ADDRESS Mod:M lMod:L "file"[+FILEOFF][ at "section"]+SECOFF[: "symbol" + SYMOFF]"
bool ParseEntryLine(const std::string& line, StackEntry& e) {
  if (!StartsWith(line, "Addr[")) return false;
  std::memset(&e, 0, sizeof e);
  size_t colon = line.find("]: ");
  if (colon == std::string::npos) return false;
  e.address = Hex(line, colon + 3);
  e.hModule = Field(line, " Mod:");
  e.loadBase = Field(line, " lMod:");
  size_t q1 = line.find('"', colon);
  size_t q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
  if (q2 == std::string::npos) return false;
  StrCopy(e.module, line.substr(q1 + 1, q2 - q1 - 1).c_str(), sizeof e.module);
  size_t at = q2 + 1;
  size_t sectionAt = line.find(" at \"", at);
  size_t symbolAt = line.find(": \"", at);
  size_t sectionEnd = at;
  if (at < line.size() && line[at] == '+' && (sectionAt == at + 9 || sectionAt == std::string::npos || sectionAt > at + 1)) {
    // "+FILEOFF" comes first when the next thing is the section or a second "+".
    size_t end;
    uint64_t first = Hex(line, at + 1, &end);
    if (end < line.size() && (line[end] == '+' || line.compare(end, 5, " at \"") == 0)) {
      e.fileOffset = first;
      at = end;
    }
  }
  if (line.compare(at, 5, " at \"") == 0) {
    size_t close = line.find('"', at + 5);
    if (close == std::string::npos) return false;
    StrCopy(e.section, line.substr(at + 5, close - at - 5).c_str(), sizeof e.section);
    at = close + 1;
  }
  (void)sectionEnd;
  if (at < line.size() && line[at] == '+') {
    size_t end;
    e.sectionOffset = Hex(line, at + 1, &end);
    at = end;
  }
  if (symbolAt != std::string::npos && symbolAt >= at) {
    size_t close = line.rfind("\" + ");
    if (close != std::string::npos && close > symbolAt + 2) {
      StrCopy(e.symbol, line.substr(symbolAt + 3, close - symbolAt - 3).c_str(), sizeof e.symbol);
      e.symbolOffset = Hex(line, close + 4);
    }
  }
  return true;
}

// "  n) VALUE = XX XX ... text"
bool ParseWordLine(const std::string& line, StackEntry& e) {
  int n = 0;
  if (std::sscanf(line.c_str(), " %d)", &n) != 1 || n < 1 || n > kStackWordCount) return false;
  size_t paren = line.find(") ");
  size_t equals = line.find(" = ");
  if (paren == std::string::npos || equals == std::string::npos) return false;
  StackWord& w = e.stack[n - 1];
  w.value = Hex(line, paren + 2);
  size_t at = equals + 3;
  for (int i = 0; i < kStackDumpSize && at + 2 <= line.size(); ++i, at += 3) w.dump[i] = uint8_t(Hex(line.substr(at, 2), 0));
  return true;
}

// "M0000ADDRESS XX XX ...(30 columns) text[ ;reference]"
bool ParseListingLine(const std::string& line, uint64_t entryAddress, std::vector<OPCodeInfo>& code) {
  if (line.size() < 17 || (line[0] != '-' && line[0] != '+' && line[0] != '>')) return false;
  size_t end;
  uint64_t address = Hex(line, 1, &end);
  if (end != 17) return false;
  OPCodeInfo op;
  op.address = address;
  op.offset = int32_t(int64_t(address - entryAddress));
  std::string rest = line.size() > 47 ? line.substr(47) : std::string();
  size_t ref = rest.find(" ;");
  std::string text = ref == std::string::npos ? rest : rest.substr(0, ref);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  StrCopy(op.text, text.c_str(), sizeof op.text);
  if (ref != std::string::npos) {
    StrCopy(op.reference, rest.c_str() + ref + 2, sizeof op.reference);
    op.referenceLength = int32_t(std::strlen(op.reference));
  }
  code.push_back(op);
  return true;
}

}  // namespace

bool ParseExceptionReport(const std::string& text, ParsedReport& report) {
  report.text = text;
  report.hasRecord = false;
  report.complete = false;
  report.stack->Clear();
  report.code.clear();
  std::istringstream in(text);
  std::string line;
  enum { kHead, kSummary, kDetails } part = kHead;
  int detail = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == kReportEndLine) {
      report.complete = true;
      break;
    }
    if (StartsWith(line, "Exception ") && !report.hasRecord) {
      size_t at = line.find(" at ");
      size_t has = line.find(" has ");
      if (at == std::string::npos || has == std::string::npos) continue;
      report.record.ExceptionCode = uint32_t(Hex(line, 10));
      report.record.ExceptionAddress = Hex(line, at + 4);
      report.context.ContextFlags = uint32_t(Hex(line, has + 5));
      report.record.ExceptionInformation[1] = ~uintptr_t(0);
      report.record.SignalCode = 1;
      report.hasRecord = true;
      continue;
    }
    if (part == kHead) {
      if (StartsWith(line, "Attempt to ")) {
        report.record.NumberParameters = 2;
        report.record.ExceptionInformation[0] = StartsWith(line, "Attempt to WRITE") ? 1 : StartsWith(line, "Attempt to EXECUTE") ? 8 : 0;
        report.record.ExceptionInformation[1] = Field(line, " at address");
      } else if (StartsWith(line, "Signal ")) {
        int pid = 0, uid = 0;
        size_t by = line.find("by process ");
        if (by != std::string::npos) std::sscanf(line.c_str() + by, "by process %d (user %d)", &pid, &uid);
        report.record.SignalCode = 0;
        report.record.SenderPid = pid;
        report.record.SenderUid = uid_t(uid);
      } else if (StartsWith(line, "  RBP:")) {
        CONTEXT& c = report.context;
        c.Rbp = Field(line, "RBP:");
        c.Rip = Field(line, "RIP:");
        c.Rsp = Field(line, "RSP:");
        c.SegCs = uint16_t(Field(line, "CS:"));
        c.SegSs = uint16_t(Field(line, "SS:"));
        c.EFlags = Field(line, "Flags:");
      } else if (StartsWith(line, "  RDI:")) {
        CONTEXT& c = report.context;
        c.Rdi = Field(line, "RDI:");
        c.Rsi = Field(line, "RSI:");
        c.Rbx = Field(line, "RBX:");
        c.Rdx = Field(line, "RDX:");
        c.Rcx = Field(line, "RCX:");
        c.Rax = Field(line, "RAX:");
      } else if (StartsWith(line, "   R8:")) {
        CONTEXT& c = report.context;
        c.R8 = Field(line, "R8:");
        c.R9 = Field(line, "R9:");
        c.R10 = Field(line, "R10:");
        c.R11 = Field(line, "R11:");
        c.R12 = Field(line, "R12:");
        c.R13 = Field(line, "R13:");
      } else if (StartsWith(line, "  R14:")) {
        report.context.R14 = Field(line, "R14:");
        report.context.R15 = Field(line, "R15:");
      } else if (StartsWith(line, "   GS:")) {
        CONTEXT& c = report.context;
        c.SegGs = uint16_t(Field(line, "GS:"));
        c.SegFs = uint16_t(Field(line, "FS:"));
        c.SegEs = uint16_t(Field(line, "ES:"));
        c.SegDs = uint16_t(Field(line, "DS:"));
      } else if (StartsWith(line, "   Cw:")) {
        CONTEXT& c = report.context;
        c.FltSave.ControlWord = uint16_t(Field(line, "Cw:"));
        c.FltSave.StatusWord = uint16_t(Field(line, "Sw:"));
        c.FltSave.TagWord = uint16_t(Field(line, "Tw:"));
        c.FltSave.ErrorOpcode = uint16_t(Field(line, "Op:"));
        c.FltSave.ErrorOffset = Field(line, "EOf:");
        c.FltSave.DataOffset = Field(line, "DOf:");
        c.FltSave.MxCsr = uint32_t(Field(line, "MxCsr:"));
      } else if (StartsWith(line, "Addr[")) {
        part = kSummary;
      }
    }
    if (part == kSummary) {
      StackEntry e;
      if (ParseEntryLine(line, e)) {
        report.stack->Append(e);
        report.code.emplace_back();
      } else if (line == "Stack details:") {
        part = kDetails;
      }
      continue;
    }
    if (part == kDetails) {
      if (StartsWith(line, "Addr[")) {
        ++detail;
        continue;
      }
      if (detail < 0 || detail >= report.stack->Count()) continue;
      StackEntry& e = (*report.stack)[detail];
      if (StartsWith(line, "  Stack: ")) {
        // A system module's words, without dumps.
        e.isSystem = 1;
        std::istringstream words(line.substr(9));
        std::string word;
        for (int i = 0; i < kStackWordCount && words >> word; ++i) e.stack[i].value = Hex(word, 0);
      } else if (!ParseWordLine(line, e)) {
        ParseListingLine(line, e.address, report.code[size_t(detail)]);
      }
    }
  }
  // The first instruction at or after each entry's address is its current one.
  for (auto& list : report.code) {
    for (OPCodeInfo& op : list) {
      if (op.offset >= 0) {
        op.current = 1;
        break;
      }
    }
  }
  report.stack->options = kExcAllOptions;
  return report.hasRecord;
}

namespace {

bool Digits(const std::string& s, size_t& at, size_t count) {
  for (size_t i = 0; i < count; ++i, ++at)
    if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
  return true;
}

bool Expect(const std::string& s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

bool IsReportStart(const std::string& message) {
  return StartsWith(message, "Exception ") && message.find(" flags.") != std::string::npos;
}

}  // namespace

bool LogLineMessage(const std::string& line, std::string& message, std::string* who) {
  // " DD-MM-YYYY HH:MM:SS:mmmm PPPPPP_TTTTTTTT EEEEEE: message"
  size_t at = 0;
  if (!Expect(line, at, ' ') || !Digits(line, at, 2) || !Expect(line, at, '-') || !Digits(line, at, 2) ||
      !Expect(line, at, '-'))
    return false;
  while (at < line.size() && line[at] == ' ') ++at;
  if (!Digits(line, at, 1)) return false;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (!Expect(line, at, ' ') || !Digits(line, at, 2) || !Expect(line, at, ':') || !Digits(line, at, 2) ||
      !Expect(line, at, ':') || !Digits(line, at, 2) || !Expect(line, at, ':') || !Digits(line, at, 1))
    return false;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (!Expect(line, at, ' ')) return false;
  while (at < line.size() && line[at] == ' ') ++at;
  const size_t whoStart = at;
  if (at < line.size() && line[at] == '-') ++at;
  if (!Digits(line, at, 1)) return false;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (!Expect(line, at, '_')) return false;
  for (int i = 0; i < 8; ++i, ++at)
    if (at >= line.size() || !std::isxdigit(static_cast<unsigned char>(line[at]))) return false;
  const size_t whoEnd = at;
  if (!Expect(line, at, ' ')) return false;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at < line.size() && line[at] == '-') ++at;
  if (!Digits(line, at, 1)) return false;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  if (!Expect(line, at, ':')) return false;
  // An empty message ends the line after the colon.
  if (at < line.size() && !Expect(line, at, ' ')) return false;
  message = line.substr(at);
  if (who) *who = line.substr(whoStart, whoEnd - whoStart);
  return true;
}

std::string LastReportInLog(const std::string& log) {
  // The last exception line starts the report; the lines of its thread until
  // the end line make it.
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  size_t start = std::string::npos;
  std::string message, who, writer;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (LogLineMessage(line, message, &who) && IsReportStart(message)) start = lines.size() - 1;
  }
  if (start == std::string::npos) return "";
  std::string report;
  LogLineMessage(lines[start], message, &writer);
  for (size_t i = start; i < lines.size(); ++i) {
    if (!LogLineMessage(lines[i], message, &who) || who != writer) continue;
    report += message + "\n";
    if (message == kReportEndLine) break;
  }
  return report;
}

bool ReadExceptionReport(const char* path, ParsedReport& report) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  std::string content = text.str();
  // A program log: its header, or lines that carry its prefix.
  std::string first = content.substr(0, content.find('\n'));
  std::string message;
  if (StartsWith(first, "DATE TIME / HINST / ERROR") || LogLineMessage(first, message)) {
    content = LastReportInLog(content);
    if (content.empty()) return false;
  }
  return ParseExceptionReport(content, report);
}
