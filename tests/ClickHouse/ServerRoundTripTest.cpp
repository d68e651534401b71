// What the server makes of the literals and rows this side writes: every
// byte string quoted comes back as the same bytes, and every RowBinary row
// inserted reads back as the values written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ClickHouseClient.h"
#include "ClickHouseSql.h"
#include "RowBinary.h"
#include "TestServers.h"

using namespace std::string_literals;

namespace {

// RowBinary of a String, read independently of the writer: LEB128 length,
// then the bytes. Advances pos; false when the bytes run out.
bool ReadString(const std::string& in, size_t& pos, std::string& out) {
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    if (pos >= in.size() || shift > 63) return false;
    auto byte = static_cast<uint8_t>(in[pos++]);
    length |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  if (in.size() - pos < length) return false;
  out = in.substr(pos, length);
  pos += length;
  return true;
}

std::string Hex(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += char(b);
  return s;
}

const std::vector<std::string>& LiteralCases() {
  static const std::vector<std::string> cases = {
      "",
      "plain",
      "it's",
      "''",
      "\\",
      "ends with a backslash\\",
      "\\'",
      "\\\\'",
      "\\x41 is not A",
      "\\n is not a line break",
      "\0"s,
      "a\0b\0"s,
      "line\nnext\r\n",
      "\ttab\x1b[0m\x7f",
      "\xff\xfe\x80 invalid UTF-8 \xc3\x28 \xed\xa0\x80",
      "\xd0\x9f\xd1\x80\xd0\xbe\xd0\xba\xd1\x81\xd0\xb8 \xe2\x82\xac \xf0\x9f\x98\x80",
      "'); DROP TABLE t; --",
      "' OR 1=1 --",
      "/* comment */ `quoted` \"double\" ? $1 {x:String}",
      AllBytes(),
      std::string(40000, '\''),
  };
  return cases;
}

class ServerRoundTripTest : public ClickHouseTest {};

// SELECT of each literal gives back its bytes (read from RowBinary and as
// the server's own hex), and its length.
TEST_F(ServerRoundTripTest, LiteralsComeBackAsTheirBytes) {
  for (const std::string& s : LiteralCases()) {
    SCOPED_TRACE(testing::PrintToString(s.substr(0, 60)));
    std::string lit = QuoteSqlString(s);
    std::string binary = Select("SELECT " + lit, "RowBinary"), back;
    size_t pos = 0;
    ASSERT_TRUE(ReadString(binary, pos, back));
    EXPECT_EQ(pos, binary.size());
    EXPECT_TRUE(back == s) << testing::PrintToString(back.substr(0, 100));
    std::string got = Select("SELECT hex(" + lit + "), length(" + lit + ")");
    std::string want = Hex(s) + "\t" + std::to_string(s.size()) + "\n";
    EXPECT_TRUE(got == want) << got.substr(0, 200) << " instead of " << want.substr(0, 200);
  }
}

// Five hundred random byte strings in one query, as an array.
TEST_F(ServerRoundTripTest, RandomLiteralsComeBackAsTheirBytes) {
  std::mt19937 random(2912);
  std::vector<std::string> strings;
  std::string sql = "SELECT [";
  for (int i = 0; i < 500; ++i) {
    std::string s(random() % 64, '\0');
    for (char& c : s) c = char(random() % 256);
    strings.push_back(s);
    sql += (i ? ", " : "") + QuoteSqlString(s);
  }
  sql += "]";
  std::string binary = Select(sql, "RowBinary");
  size_t pos = 0;
  uint64_t count = 0;
  ASSERT_FALSE(binary.empty());
  // The array's length is a LEB128 number too.
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<uint8_t>(binary[pos++]);
    count |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  ASSERT_EQ(count, strings.size());
  for (const std::string& s : strings) {
    std::string back;
    ASSERT_TRUE(ReadString(binary, pos, back));
    EXPECT_EQ(back, s) << testing::PrintToString(s);
  }
  EXPECT_EQ(pos, binary.size());
}

// The literals as the filters will use them: stored through VALUES, each is
// found by equality with its own literal and with no other.
TEST_F(ServerRoundTripTest, LiteralsInValuesAndWhere) {
  ASSERT_TRUE(Exec("CREATE TABLE t (id UInt32, s String) ENGINE = MergeTree ORDER BY id"));
  const auto& cases = LiteralCases();
  std::string values = "INSERT INTO t VALUES ";
  for (size_t i = 0; i < cases.size(); ++i) {
    values += (i ? ", (" : "(") + std::to_string(i) + ", " + QuoteSqlString(cases[i]) + ")";
  }
  ASSERT_TRUE(Exec(values));
  EXPECT_EQ(Select("SELECT count() FROM t"), std::to_string(cases.size()) + "\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(cases[i].substr(0, 60)));
    EXPECT_EQ(Select("SELECT groupArray(id) FROM t WHERE s = " + QuoteSqlString(cases[i])),
              "[" + std::to_string(i) + "]\n");
  }
  // The table is still there after every attempt to end the statement early.
  EXPECT_EQ(Select("EXISTS TABLE t"), "1\n");
}

// Names that pass the check work as written by QuoteTableName, keywords and
// a leading digit too.
TEST_F(ServerRoundTripTest, CheckedTableNamesWork) {
  for (std::string name : {"2024logs", "select", "_", "Lines_1"}) {
    SCOPED_TRACE(name);
    std::string table = QuoteTableName(db_ + "." + name);
    ASSERT_FALSE(table.empty());
    ASSERT_TRUE(Exec("CREATE TABLE " + table + " (n UInt8) ENGINE = Memory"));
    ClickHouseStatus status = Client().Insert(db_ + "." + name, {"n"}, "RowBinary", [](std::string& batch) {
      batch = "\x07"s;
      return false;
    });
    EXPECT_TRUE(status.Ok()) << status.message;
    EXPECT_EQ(Select("SELECT n FROM " + table), "7\n");
    EXPECT_EQ(Select("SELECT n FROM " + QuoteTableName(name)), "7\n");  // in the options' database
  }
}

// Every column type of a line table, at its edges, through RowBinary and
// back: the text the server shows (written here by hand) and the bytes it
// answers in RowBinary (equal to those sent).
TEST_F(ServerRoundTripTest, RowBinaryRowsComeBackEqual) {
  // LowCardinality is still experimental in 18.16.
  const ClickHouseSettings lowCardinality = {{"allow_experimental_low_cardinality_type", "1"}};
  ClickHouseStatus created = Client().Execute(
      "CREATE TABLE t (id UInt32, u8 UInt8, u16 UInt16, u32 UInt32, u64 UInt64, i8 Int8, i16 Int16, i32 Int32, "
      "i64 Int64, s String, d Date, dt DateTime, ns Nullable(String), nu Nullable(UInt32), lc LowCardinality(String)) "
      "ENGINE = MergeTree ORDER BY id SETTINGS index_granularity = 8192",
      lowCardinality);
  ASSERT_TRUE(created.Ok()) << created.message;
  struct Row {
    uint32_t id;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    std::string s;
    int year, month, day;
    int64_t dt;
    bool nsNull;
    std::string ns;
    bool nuNull;
    uint32_t nu;
    std::string lc;
    std::string text;  // the row as the server shows it in TabSeparated
  } rows[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, "", 1970, 1, 2, 1, true, "", true, 0, "",
       "0\t0\t0\t0\t0\t0\t0\t0\t0\t\t1970-01-02\t1970-01-01 00:00:01\t\\N\t\\N\t"},
      {1, 255, 65535, 4294967295u, 18446744073709551615ull, -128, -32768, -2147483647 - 1, INT64_MIN,
       "tab\there\nnew\\line 'q'", 2105, 12, 31, kLastDateTime, false, "", false, 4294967295u, "TCP_MISS",
       "1\t255\t65535\t4294967295\t18446744073709551615\t-128\t-32768\t-2147483648\t-9223372036854775808\t"
       "tab\\there\\nnew\\\\line \\'q\\'\t2105-12-31\t2105-12-31 23:59:59\t\t4294967295\tTCP_MISS"},
      {2, 1, 2, 3, 4, -1, -2, -3, -4, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 2024, 2, 29, 1709164800,
       false, "not null", false, 0, "TCP_HIT",
       "2\t1\t2\t3\t4\t-1\t-2\t-3\t-4\t\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\t2024-02-29\t"
       "2024-02-29 00:00:00\tnot null\t0\tTCP_HIT"},
      {3, 127, 256, 65536, 4294967296ull, 127, 32767, 2147483647, INT64_MAX, "\0\x01\xff"s, 2000, 3, 1, 951868800,
       false, "\0"s, true, 0, "TCP_MISS",
       "3\t127\t256\t65536\t4294967296\t127\t32767\t2147483647\t9223372036854775807\t\\0\x01\xff\t2000-03-01\t"
       "2000-03-01 00:00:00\t\\0\t\\N\tTCP_MISS"s},
  };
  std::string sent;
  ClickHouseStatus status = Client().Insert(
      "t", {}, "RowBinary",
      [&](std::string& batch) {
        RowBinaryWriter w(batch);
        for (const Row& r : rows) {
          w.UInt32(r.id);
          w.UInt8(r.u8);
          w.UInt16(r.u16);
          w.UInt32(r.u32);
          w.UInt64(r.u64);
          w.Int8(r.i8);
          w.Int16(r.i16);
          w.Int32(r.i32);
          w.Int64(r.i64);
          w.String(r.s);
          EXPECT_TRUE(w.Date(r.year, r.month, r.day));
          EXPECT_TRUE(w.DateTime(r.dt));
          if (r.nsNull) {
            w.Null();
          } else {
            w.NotNull();
            w.String(r.ns);
          }
          if (r.nuNull) {
            w.Null();
          } else {
            w.NotNull();
            w.UInt32(r.nu);
          }
          w.String(r.lc);
        }
        sent = batch;
        return false;
      },
      lowCardinality);
  ASSERT_TRUE(status.Ok()) << status.message;
  std::string text = Select("SELECT * FROM t ORDER BY id");
  std::string expected;
  for (const Row& r : rows) expected += r.text + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(Select("SELECT * FROM t ORDER BY id", "RowBinary"), sent);
  // The long string and the day numbers as the server counts them.
  EXPECT_EQ(Select("SELECT toUInt16(d), toUInt32(dt) FROM t WHERE id = 1"), "49672\t4291747199\n");
}

// A string of every byte and a megabyte one, in a table with the columns
// named in another order than the table's.
TEST_F(ServerRoundTripTest, RowBinaryStringsAnyLength) {
  ASSERT_TRUE(Exec("CREATE TABLE t (id UInt32, s String) ENGINE = MergeTree ORDER BY id"));
  std::vector<std::string> strings = {AllBytes(), std::string(1 << 20, '\x80'), "", std::string(128, 'a')};
  ClickHouseStatus status = Client().Insert("t", {"s", "id"}, "RowBinary", [&](std::string& batch) {
    RowBinaryWriter w(batch);
    for (size_t i = 0; i < strings.size(); ++i) {
      w.String(strings[i]);
      w.UInt32(uint32_t(i));
    }
    return false;
  });
  ASSERT_TRUE(status.Ok()) << status.message;
  std::string binary = Select("SELECT s FROM t ORDER BY id", "RowBinary");
  size_t pos = 0;
  for (const std::string& s : strings) {
    std::string back;
    ASSERT_TRUE(ReadString(binary, pos, back));
    EXPECT_EQ(back.size(), s.size());
    EXPECT_TRUE(back == s);
  }
  EXPECT_EQ(pos, binary.size());
}

}  // namespace
