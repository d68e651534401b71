// The JSON writer's output read back by Python's json module: every text as
// the window shows it and its exact bytes back from "<key>_bytes", integers
// exact, doubles round-tripped, times as ISO 8601, structure as written.
#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Hex(std::string_view bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string HexFloat(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", d);
  return buffer;
}

// Checks each line of the JSON file given; prints "ok <lines>" or what is wrong.
constexpr const char* kChecker = R"PY(
import codecs, datetime, json, math, sys

def latin1_fallback(err):
    # A byte that is not UTF-8 is the Latin-1 character of its value, one byte at a time.
    return (chr(err.object[err.start]), err.start + 1)
codecs.register_error("latin1fallback", latin1_fallback)

def fail(*what):
    print("FAIL", *what)
    sys.exit(1)

def check_text(obj, key, raw):
    shown = raw.decode("utf-8", "latin1fallback")
    if obj[key] != shown:
        fail("text", repr(raw), repr(obj[key]), "expected", repr(shown))
    try:
        raw.decode("utf-8")
        if key + "_bytes" in obj:
            fail("bytes member beside UTF-8", repr(raw))
        if obj[key].encode("utf-8") != raw:
            fail("utf-8 text does not give its bytes back", repr(raw))
    except UnicodeDecodeError:
        if bytes.fromhex(obj[key + "_bytes"]) != raw:
            fail("bytes member", repr(raw), obj.get(key + "_bytes"))

lines = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        text = line.decode("utf-8")          # the output is UTF-8, strictly
        obj = json.loads(text)               # strict: no raw control characters
        lines += 1
        kind = obj["kind"]
        if kind == "text":
            check_text(obj, "value", bytes.fromhex(obj["hex"]))
            if json.loads(obj["quoted"]) != obj["value"]:
                fail("JsonQuoted", obj["quoted"])
        elif kind == "int":
            if type(obj["value"]) is not int or obj["value"] != int(obj["expected"]):
                fail("int", obj["value"], obj["expected"])
        elif kind == "double":
            expected = obj["expected"]
            if expected is None:
                if obj["value"] is not None:
                    fail("not a number", obj["value"])
            else:
                want = float.fromhex(expected)
                got = obj["value"]
                if not isinstance(got, (int, float)) or float(got) != want or math.copysign(1, float(got)) != math.copysign(1, want):
                    fail("double", got, expected)
        elif kind == "time":
            if obj["expected"] is None:
                if obj["value"] is not None:
                    fail("empty time", obj["value"])
            elif datetime.datetime.fromisoformat(obj["value"]) != datetime.datetime(*obj["expected"]):
                fail("time", obj["value"], obj["expected"])
        elif kind == "structure":
            want = {"a": [1, [], {}, [True, False, None]], "b": {"c": {"d": []}}, "e": "", "we\"ird\\key\u00e9": 0}
            if obj["value"] != want:
                fail("structure", obj["value"])
            check_text(obj["value2"], "name", b"caf\xe9")
        else:
            fail("kind", kind)
print("ok", lines)
)PY";

class JsonWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qrlog-json-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Python's verdict on the lines; "" when python3 is missing.
  std::string Check(const std::vector<std::string>& lines) {
    const fs::path json = dir_ / "out.jsonl", script = dir_ / "check.py";
    {
      std::ofstream out(json, std::ios::binary);
      for (const std::string& line : lines) out << line << "\n";
      std::ofstream(script) << kChecker;
    }
    const std::string cmd = "python3 '" + script.string() + "' '" + json.string() + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string answer;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, p)) answer += buffer;
    pclose(p);
    return answer;
  }

  fs::path dir_;
};

TEST_F(JsonWriterTest, EveryKindOfValueReadsBackInPython) {
  std::vector<std::string> lines;
  const std::string texts[] = {
      "",
      "plain text",
      "quote\" backslash\\ slash/",
      std::string("controls \x01\x1f\n\r\t\b\f\x7f end"),
      std::string("a\0b", 3),
      "caf\xC3\xA9 \xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE \xF0\x9F\x98\x80",  // café кино and an emoji: UTF-8
      "line\xE2\x80\xA8separator\xE2\x80\xA9",
      "c1 \xC2\x85 \xC2\x9B[31m",
      "caf\xE9",                      // Latin-1
      "CAF\xC9",
      "\xFF\xFE\x80",
      "\xEA\xE8\xED\xEE",             // windows-1251
      "cut \xE2\x82",                 // a sequence cut short
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
      "beyond \xF4\x90\x80\x80",
      "mixed a\xE9" "b\xC3\xA9" "c",
      "\xC3\xA9\xE9",                 // é as UTF-8 then as a byte: two letters alike, bytes apart
  };
  for (const std::string& text : texts) {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("text");
    w.Key("hex");
    w.String(Hex(text));
    w.Text("value", text);
    w.Key("quoted");
    w.String(JsonQuoted(text));
    w.EndObject();
    EXPECT_TRUE(w.Complete());
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line per value";
    lines.push_back(line);
  }
  const std::pair<int64_t, const char*> ints[] = {
      {0, "0"}, {-1, "-1"}, {INT64_MAX, "9223372036854775807"}, {INT64_MIN, "-9223372036854775808"}, {1234567, "1234567"}};
  for (const auto& [value, expected] : ints) {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("int");
    w.Key("value");
    w.Int(value);
    w.Key("expected");
    w.String(expected);
    w.EndObject();
    lines.push_back(line);
  }
  {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("int");
    w.Key("value");
    w.UInt(UINT64_MAX);
    w.Key("expected");
    w.String("18446744073709551615");
    w.EndObject();
    lines.push_back(line);
  }
  const double doubles[] = {0.0, -0.0, 0.1, 1.0 / 3, 2.0 / 3, 1e20, 1e300, 5e-324, 123456789012345678.0, -2.5, 0.5};
  for (double d : doubles) {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("double");
    w.Key("value");
    w.Double(d);
    w.Key("expected");
    w.String(HexFloat(d));
    w.EndObject();
    lines.push_back(line);
  }
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("double");
    w.Key("value");
    w.Double(d);
    w.Key("expected");
    w.Null();
    w.EndObject();
    lines.push_back(line);
  }
  struct Time {
    TimeInfo time;
    bool empty;
  };
  TimeInfo morning;
  morning.year = 2024, morning.month = 3, morning.day = 6, morning.hour = 8;
  TimeInfo late;
  late.year = 1999, late.month = 12, late.day = 31, late.hour = 23, late.minute = 59, late.second = 58;
  for (const Time& t : {Time{morning, false}, Time{late, false}, Time{TimeInfo(), true}}) {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("time");
    w.Key("value");
    w.Time(t.time);
    w.Key("expected");
    if (t.empty) {
      w.Null();
    } else {
      w.BeginArray();
      for (int v : {int(t.time.year), int(t.time.month), int(t.time.day), int(t.time.hour), int(t.time.minute),
                    int(t.time.second)})
        w.Int(v);
      w.EndArray();
    }
    w.EndObject();
    lines.push_back(line);
  }
  {
    std::string line;
    JsonWriter w(line);
    w.BeginObject();
    w.Key("kind");
    w.String("structure");
    w.Key("value");
    w.BeginObject();
    w.Key("a");
    w.BeginArray();
    w.Int(1);
    w.BeginArray();
    w.EndArray();
    w.BeginObject();
    w.EndObject();
    w.BeginArray();
    w.Bool(true);
    w.Bool(false);
    w.Null();
    w.EndArray();
    w.EndArray();
    w.Key("b");
    w.BeginObject();
    w.Key("c");
    w.BeginObject();
    w.Key("d");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
    w.EndObject();
    w.Key("e");
    w.String("");
    w.Key("we\"ird\\key\xE9");
    w.Int(0);
    w.EndObject();
    w.Key("value2");
    w.BeginObject();
    w.Text("name", "caf\xE9");
    w.EndObject();
    w.EndObject();
    EXPECT_TRUE(w.Complete());
    lines.push_back(line);
  }
  const std::string answer = Check(lines);
  if (answer.empty()) FAIL() << "python3 did not run";
  EXPECT_EQ(answer, "ok " + std::to_string(lines.size()) + "\n");
}

TEST_F(JsonWriterTest, TextsAreEscapedAsDocumented) {
  struct Row {
    std::string bytes;
    const char* json;
  } rows[] = {
      {"caf\xE9", "\"caf\\u00e9\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7F", "\"\\n\\t\\u0001\\u007f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
      {"\xC2\x9B", "\"\\u009b\""},
      {"\xE2\x82", "\"\\u00e2\\u0082\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(JsonQuoted(row.bytes), row.json);
  }
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.Text("site", "caf\xE9");
  w.Text("url", "ok");
  w.EndObject();
  EXPECT_EQ(out, "{\"site\":\"caf\\u00e9\",\"site_bytes\":\"636166e9\",\"url\":\"ok\"}");
  EXPECT_TRUE(IsUtf8("caf\xC3\xA9"));
  EXPECT_FALSE(IsUtf8("caf\xE9"));
  EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));
  EXPECT_TRUE(IsUtf8(""));
}

TEST_F(JsonWriterTest, AValueIsCompleteOnlyWhenEveryContainerHasEnded) {
  std::string out;
  JsonWriter w(out);
  EXPECT_FALSE(w.Complete());
  w.BeginArray();
  w.Int(1);
  EXPECT_FALSE(w.Complete());
  w.EndArray();
  EXPECT_TRUE(w.Complete());
  EXPECT_EQ(out, "[1]");
}

}  // namespace
