#pragma once
// The ClickHouse servers the tests talk to. Under ctest they are those of the
// fixture that scripts/clickhouse starts once for all tests
// (QRLOG_CLICKHOUSE_ENV names their servers.env); a test program run by hand
// starts three of its own through the same script, stopped when it exits.
// Without clickhouse-server the tests skip with a message, unless
// QRLOG_CLICKHOUSE_REQUIRED is set: then they fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClickHouseClient.h"

struct TestServer {
  std::string url;  // http://127.0.0.1:PORT
  int httpPort = 0;
  int httpsPort = 0;  // its certificate names localhost only
  int nativePort = 0;
};

struct TestServers {
  std::vector<TestServer> servers;
  std::string cluster;   // every server is one shard of it
  std::string user;      // a user with a password
  std::string password;
  std::string reader;    // a read-only user without one
  std::string caFile;    // the certificate of the https ports

  // The servers; null, with why set, when there are none.
  static const TestServers* Get(std::string& why);
};

// A test with a database of its own on every server, dropped after it.
class ClickHouseTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The options of the user "default" on server i, in the test's database.
  ClickHouseOptions Options(size_t i = 0) const;
  // A client of those options, made on first use.
  ClickHouseClient& Client(size_t i = 0);
  // The answer of a query, "" after a failure (reported to the test).
  std::string Select(const std::string& sql, const std::string& format = "TabSeparated", size_t i = 0);
  // Runs a statement; false, reported to the test, when it fails.
  bool Exec(const std::string& sql, size_t i = 0);

  const TestServers* servers_ = nullptr;
  std::string db_;

 private:
  std::vector<std::unique_ptr<ClickHouseClient>> clients_;
};
