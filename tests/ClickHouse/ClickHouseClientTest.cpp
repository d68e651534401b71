// The HTTP client against real servers started by scripts/clickhouse.
#include "ClickHouseClient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "RowBinary.h"
#include "TestServers.h"

using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A loopback port that nothing listens on: bound, then closed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return ntohs(a.sin_port);
}

class ClickHouseClientTest : public ClickHouseTest {};

TEST_F(ClickHouseClientTest, PingAndTheDatabaseOfTheOptions) {
  EXPECT_TRUE(Client().Ping().Ok()) << Client().Ping().message;
  EXPECT_EQ(Select("SELECT currentDatabase()"), db_ + "\n");
}

// The same rows in each format the views read.
TEST_F(ClickHouseClientTest, AnswersInTabSeparatedJsonAndRowBinary) {
  const std::string sql = "SELECT toUInt8(number) AS n, concat('r', toString(number)) AS s FROM system.numbers LIMIT 3";
  EXPECT_EQ(Select(sql, "TabSeparated"), "0\tr0\n1\tr1\n2\tr2\n");
  EXPECT_EQ(Select(sql, "RowBinary"), "\x00\x02r0\x01\x02r1\x02\x02r2"s);
  std::string json = Select(sql, "JSONCompact");
  EXPECT_TRUE(Contains(json, "[0, \"r0\"]")) << json;
  EXPECT_TRUE(Contains(json, "\"rows\": 3")) << json;
  std::string named = Select(sql, "JSON");
  EXPECT_TRUE(Contains(named, "\"s\": \"r2\"")) << named;
  // A FORMAT of the query's own wins over the one asked for.
  EXPECT_EQ(Select(sql + " FORMAT CSV", "RowBinary"), "0,\"r0\"\n1,\"r1\"\n2,\"r2\"\n");
}

TEST_F(ClickHouseClientTest, ExecuteChangesAndQueryCannot) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32) ENGINE = MergeTree ORDER BY n"));
  ASSERT_TRUE(Exec("INSERT INTO t VALUES (1), (2), (3)"));
  EXPECT_EQ(Select("SELECT sum(n) FROM t"), "6\n");

  // Query is a GET, which the server runs read-only.
  std::string out;
  ClickHouseStatus status = Client().Query("INSERT INTO t VALUES (4)", "TabSeparated", out);
  EXPECT_EQ(status.failure, cfServer);
  EXPECT_EQ(status.serverCode, kChReadonly);
  status = Client().Query("DROP TABLE t", "TabSeparated", out);
  EXPECT_EQ(status.failure, cfServer);
  // Too long for a URL it is POSTed, and read-only all the same.
  std::string padding = " /*" + std::string(10000, 'x') + "*/";
  status = Client().Query("DROP TABLE t" + padding, "TabSeparated", out);
  EXPECT_EQ(status.failure, cfServer) << status.message;
  EXPECT_EQ(status.serverCode, kChReadonly) << status.message;
  EXPECT_EQ(Select("SELECT sum(n) FROM t" + padding), "6\n");
  EXPECT_EQ(Select("SELECT length('" + std::string(20000, 'y') + "')"), "20000\n");
}

// The server parses at most max_query_size bytes of a query (256 KiB unless
// set): a longer one is a syntax error at that point.
TEST_F(ClickHouseClientTest, QueriesOverTheQuerySizeNeedTheSetting) {
  std::string sql = "SELECT length('" + std::string(300000, 'q') + "')";
  std::string out;
  ClickHouseStatus status = Client().Query(sql, "TabSeparated", out);
  EXPECT_EQ(status.failure, cfServer);
  EXPECT_EQ(status.serverCode, 62);
  EXPECT_TRUE(Contains(status.message, "Syntax error")) << status.message.substr(0, 200);
  EXPECT_EQ(Client().Query(sql, "TabSeparated", out, {{"max_query_size", "1000000"}}).message, "");
  EXPECT_EQ(out, "300000\n");
}

TEST_F(ClickHouseClientTest, UsersAndPasswords) {
  struct Case {
    const char* what;
    std::string url, user, password;
    int code;  // 0: works
    std::string says;
  } cases[] = {
      {"the user with its password", servers_->servers[0].url, servers_->user, servers_->password, 0, ""},
      {"a wrong password", servers_->servers[0].url, servers_->user, servers_->password + "x", 193,
       "Wrong password for user " + servers_->user},
      {"an unknown user", servers_->servers[0].url, "nobody_here", "", 192, "Unknown user nobody_here"},
      {"a password without a user", servers_->servers[0].url, "", "x", 193, "Wrong password for user default"},
      {"the user and password in the URL",
       "http://" + servers_->user + ":" + servers_->password + "@127.0.0.1:" +
           std::to_string(servers_->servers[0].httpPort),
       "", "", 0, ""},
      {"the read-only user", servers_->servers[0].url, servers_->reader, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClickHouseOptions options = Options();
    options.url = c.url;
    options.user = c.user;
    options.password = c.password;
    ClickHouseClient client(options);
    std::string out;
    ClickHouseStatus status = client.Query("SELECT 'in ' || currentDatabase()", "TabSeparated", out);
    if (c.code == 0) {
      EXPECT_TRUE(status.Ok()) << status.message;
      EXPECT_EQ(out, "in " + db_ + "\n");
    } else {
      EXPECT_EQ(status.failure, cfServer);
      EXPECT_EQ(status.serverCode, c.code);
      EXPECT_EQ(status.httpStatus, 401);
      EXPECT_TRUE(Contains(status.message, c.says)) << status.message;
      EXPECT_FALSE(Contains(status.message, servers_->password)) << status.message;
    }
  }
}

// The read-only user may not set readonly itself: a long query of its goes
// without it.
TEST_F(ClickHouseClientTest, ReadOnlyUserWithALongQuery) {
  ClickHouseOptions options = Options();
  options.user = servers_->reader;
  ClickHouseClient reader(options);
  std::string out;
  ClickHouseStatus status = reader.Query("SELECT length('" + std::string(20000, 'z') + "')", "TabSeparated", out);
  EXPECT_TRUE(status.Ok()) << status.message;
  EXPECT_EQ(out, "20000\n");
  status = reader.Execute("CREATE TABLE t (n UInt8) ENGINE = Memory");
  EXPECT_EQ(status.failure, cfServer);
  EXPECT_EQ(status.serverCode, kChReadonly);
}

TEST_F(ClickHouseClientTest, ErrorsSayWhatAndWhere) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32) ENGINE = MergeTree ORDER BY n"));
  std::string out;
  struct Case {
    const char* what;
    ClickHouseStatus status;
    ClickHouseFailure failure;
    int code;
    long http;
    std::string says;
  } cases[] = {
      {"a wrong table", Client().Query("SELECT * FROM nosuch", "TabSeparated", out), cfServer, kChUnknownTable, 404,
       "Table " + db_ + ".nosuch doesn't exist."},
      {"a wrong database", Client().Query("SELECT * FROM nosuchdb.t", "TabSeparated", out), cfServer,
       kChUnknownDatabase, 404, "Database nosuchdb doesn't exist"},
      {"a wrong column", Client().Query("SELECT nosuch FROM t", "TabSeparated", out), cfServer, 47, 404,
       "Unknown identifier: nosuch"},
      {"a syntax error", Client().Execute("SELEC 1"), cfServer, 62, 400, "Syntax error"},
      {"an error half-way through the rows",
       Client().Query("SELECT throwIf(number = 3000000) FROM system.numbers LIMIT 4000000", "TabSeparated", out),
       cfServer, 395, 500, "Value passed to 'throwIf' function is non zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.failure, c.failure);
    EXPECT_EQ(c.status.serverCode, c.code);
    EXPECT_EQ(c.status.httpStatus, c.http);
    EXPECT_TRUE(Contains(c.status.message, c.says)) << c.status.message;
    EXPECT_TRUE(Contains(c.status.message, "ClickHouse at " + servers_->servers[0].url + ": ")) << c.status.message;
    EXPECT_TRUE(Contains(c.status.message, "(code " + std::to_string(c.code) + ")")) << c.status.message;
    EXPECT_FALSE(Contains(c.status.message, "e.what()")) << c.status.message;
  }
  EXPECT_TRUE(cases[0].status.UnknownTable());
  EXPECT_TRUE(cases[1].status.UnknownTable());
  EXPECT_FALSE(cases[2].status.UnknownTable());
  // No part of a failed answer reached the caller.
  EXPECT_EQ(out, "");
}

TEST_F(ClickHouseClientTest, UnreachableServer) {
  ClickHouseOptions options = Options();
  int port = ClosedPort();
  options.url = "http://127.0.0.1:" + std::to_string(port);
  ClickHouseClient client(options);
  std::string out;
  ClickHouseStatus status = client.Query("SELECT 1", "TabSeparated", out);
  EXPECT_EQ(status.failure, cfUnreachable);
  EXPECT_EQ(status.httpStatus, 0);
  EXPECT_TRUE(Contains(status.message, "cannot reach ClickHouse at http://127.0.0.1:" + std::to_string(port) + ": "))
      << status.message;
  EXPECT_EQ(client.Ping().failure, cfUnreachable);
}

// Something that is not ClickHouse's HTTP interface: the server's native
// port, spoken to in HTTP.
TEST_F(ClickHouseClientTest, NotClickHouse) {
  ClickHouseOptions options = Options();
  options.url = "http://127.0.0.1:" + std::to_string(servers_->servers[0].nativePort);
  options.timeoutMs = 5000;
  ClickHouseClient client(options);
  std::string out;
  ClickHouseStatus status = client.Query("SELECT 1", "TabSeparated", out);
  EXPECT_FALSE(status.Ok());
  EXPECT_TRUE(status.failure == cfTransfer || status.failure == cfHttp) << status.message;
  EXPECT_TRUE(Contains(status.message, options.url)) << status.message;
}

TEST_F(ClickHouseClientTest, HttpsChecksTheCertificate) {
  std::string port = std::to_string(servers_->servers[0].httpsPort);
  struct Case {
    const char* what;
    std::string url;
    std::string caFile;
    bool works;
    std::string says;
  } cases[] = {
      {"trusted and named", "https://localhost:" + port, servers_->caFile, true, ""},
      {"not trusted", "https://localhost:" + port, "", false, "is not trusted"},
      {"trusted, another name", "https://127.0.0.1:" + port, servers_->caFile, false, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClickHouseOptions options = Options();
    options.url = c.url;
    options.caFile = c.caFile;
    ClickHouseClient client(options);
    std::string out;
    ClickHouseStatus status = client.Query("SELECT 42", "TabSeparated", out);
    if (c.works) {
      EXPECT_TRUE(status.Ok()) << status.message;
      EXPECT_EQ(out, "42\n");
    } else {
      EXPECT_EQ(status.failure, cfTls) << status.message;
      EXPECT_TRUE(Contains(status.message, c.says)) << status.message;
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(ClickHouseClientTest, TimeLimits) {
  struct Case {
    const char* what;
    long timeoutMs, stallTimeoutMs;
  } cases[] = {
      {"the whole exchange", 300, 0},
      {"a stall", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClickHouseOptions options = Options();
    options.timeoutMs = c.timeoutMs;
    options.stallTimeoutMs = c.stallTimeoutMs;
    ClickHouseClient client(options);
    std::string out;
    auto start = Clock::now();
    ClickHouseStatus status = client.Query("SELECT sleep(3)", "TabSeparated", out);
    EXPECT_EQ(status.failure, cfTimeout) << status.message;
    EXPECT_TRUE(Contains(status.message, "did not answer in time")) << status.message;
    EXPECT_LT(SecondsSince(start), 2.9);
  }
}

TEST_F(ClickHouseClientTest, AbortHookSinkAndSourceStopARequest) {
  ClickHouseClient& client = Client();
  auto start = Clock::now();
  client.SetAbortHook([&] { return SecondsSince(start) > 0.2; });
  std::string out;
  ClickHouseStatus status = client.Query("SELECT sleep(3)", "TabSeparated", out);
  EXPECT_EQ(status.failure, cfAborted) << status.message;
  EXPECT_LT(SecondsSince(start), 2.9);
  client.SetAbortHook(nullptr);

  size_t received = 0;
  status = client.Query("SELECT number FROM system.numbers LIMIT 1000000", "TabSeparated",
                        [&](std::string_view bytes) {
                          received += bytes.size();
                          return received < 1000;
                        });
  EXPECT_EQ(status.failure, cfAborted) << status.message;
  EXPECT_LT(received, 1000000u);

  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32) ENGINE = MergeTree ORDER BY n"));
  int batches = 0;
  status = client.Insert("t", {}, "RowBinary", [&](std::string& batch) {
    RowBinaryWriter(batch).UInt32(batches);
    return ++batches < 3;
  });
  EXPECT_TRUE(status.Ok()) << status.message;
  EXPECT_EQ(Select("SELECT groupArray(n) FROM (SELECT n FROM t ORDER BY n)"), "[0,1,2]\n");

  // A source that throws: the exception reaches the caller, and the client
  // works on.
  EXPECT_THROW(client.Insert("t", {}, "RowBinary", [](std::string&) -> bool { throw std::runtime_error("source"); }),
               std::runtime_error);
  EXPECT_EQ(Select("SELECT count() FROM t"), "3\n");
}

// A large body goes batch by batch: the source is asked for each in turn, as
// the bytes leave, and every row arrives once.
TEST_F(ClickHouseClientTest, InsertStreamsBatches) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt64, s String) ENGINE = MergeTree ORDER BY n"));
  const int kBatches = 50, kRows = 20000;
  int asked = 0;
  size_t biggest = 0;
  ClickHouseStatus status = Client().Insert("t", {"n", "s"}, "RowBinary", [&](std::string& batch) {
    if (asked == kBatches) return false;
    EXPECT_TRUE(batch.empty());
    RowBinaryWriter w(batch);
    for (int i = 0; i < kRows; ++i) {
      uint64_t n = uint64_t(asked) * kRows + i;
      w.UInt64(n);
      w.String("row " + std::to_string(n) + std::string(20, '.'));
    }
    biggest = std::max(biggest, batch.size());
    ++asked;
    return true;
  });
  ASSERT_TRUE(status.Ok()) << status.message;
  EXPECT_EQ(asked, kBatches);
  uint64_t total = uint64_t(kBatches) * kRows, lengths = 0;
  for (uint64_t n = 0; n < total; ++n) lengths += 4 + std::to_string(n).size() + 20;
  EXPECT_EQ(Select("SELECT count(), uniqExact(n), sum(n), sum(length(s)) FROM t"),
            std::to_string(total) + "\t" + std::to_string(total) + "\t" + std::to_string(total * (total - 1) / 2) +
                "\t" + std::to_string(lengths) + "\n");
  EXPECT_GT(biggest, 500000u);
}

// Rows whose first bytes are blanks and line breaks arrive whole.
TEST_F(ClickHouseClientTest, InsertRowsBeginningWithBlanks) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32, s String) ENGINE = Memory"));
  ClickHouseStatus status = Client().Insert("t", {}, "RowBinary", [](std::string& batch) {
    RowBinaryWriter w(batch);
    w.UInt32(0x0a0d2009);  // tab, blank, CR, LF
    w.String(" \n");
    w.UInt32(0x20202020);
    w.String("");
    return false;
  });
  ASSERT_TRUE(status.Ok()) << status.message;
  EXPECT_EQ(Select("SELECT n, hex(s) FROM t ORDER BY n"), "168632329\t200A\n538976288\t\n");
}

TEST_F(ClickHouseClientTest, InsertErrors) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32, s String) ENGINE = MergeTree ORDER BY n"));
  int asked = 0;
  ClickHouseSource rows = [&asked](std::string& batch) {
    RowBinaryWriter w(batch);
    w.UInt32(asked);
    w.String("x");
    return ++asked < 1000;
  };
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> columns;
    ClickHouseSource source;
    int code;
    std::string says;
  } cases[] = {
      {"a wrong table", "nosuch", {}, rows, kChUnknownTable, "Table " + db_ + ".nosuch doesn't exist."},
      {"a wrong database", "nosuchdb.t", {}, rows, kChUnknownDatabase, "Database nosuchdb doesn't exist"},
      {"a wrong column", "t", {"n", "nosuch"}, rows, 16, "nosuch"},
      {"rows cut in the middle of a value", "t", {},
       [](std::string& batch) {
         batch = "\x01\x00\x00\x00\x05" "ab"s;
         return false;
       },
       33, "Cannot read all data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asked = 0;
    ClickHouseStatus status = Client().Insert(c.table, c.columns, "RowBinary", c.source);
    EXPECT_EQ(status.failure, cfServer) << status.message;
    EXPECT_EQ(status.serverCode, c.code) << status.message;
    EXPECT_TRUE(Contains(status.message, c.says)) << status.message;
  }
  EXPECT_EQ(Select("SELECT count() FROM t"), "0\n");
}

// One POST is not one transaction: the server applies the rows block by
// block as they arrive, and a body broken off leaves the blocks before the
// break in the table (whole blocks only; here, in practice, all five).
TEST_F(ClickHouseClientTest, InsertBrokenOffKeepsTheBlocksBeforeTheBreak) {
  ASSERT_TRUE(Exec("CREATE TABLE t (n UInt32) ENGINE = MergeTree ORDER BY n"));
  const int kBlock = 1000;
  int asked = 0;
  ClickHouseClient& client = Client();
  client.SetAbortHook([&asked] { return asked == 5; });
  ClickHouseStatus status = client.Insert(
      "t", {}, "RowBinary",
      [&](std::string& batch) {
        RowBinaryWriter w(batch);
        for (int i = 0; i < kBlock; ++i) w.UInt32(asked * kBlock + i);
        ++asked;
        return true;
      },
      {{"max_insert_block_size", std::to_string(kBlock)}});
  client.SetAbortHook(nullptr);
  EXPECT_EQ(status.failure, cfAborted) << status.message;
  EXPECT_EQ(asked, 5);
  // The server notices the broken body when it reads on; wait for it.
  std::string rows;
  for (int i = 0; i < 100; ++i) {
    rows = Select("SELECT count(), min(n), max(n) FROM t");
    if (rows != "0\t0\t0\n") break;
    usleep(20000);
  }
  int count = std::stoi(rows);
  EXPECT_GT(count, 0) << rows;
  EXPECT_LE(count, 5 * kBlock) << rows;
  EXPECT_EQ(count % kBlock, 0) << rows;
  if (count > 0) {
    EXPECT_EQ(rows, std::to_string(count) + "\t0\t" + std::to_string(count - 1) + "\n");
  }
}

}  // namespace
