// Which URLs and options the client takes, decided before anything is sent
// (no request leaves this machine in these tests).
#include <gtest/gtest.h>

#include <string>

#include "ClickHouseClient.h"

namespace {

TEST(ClickHouseUrl, WhatIsTakenAndHowItIsShown) {
  struct Case {
    std::string url;
    bool allowPlainHttp;
    bool usable;
    std::string server;   // when usable
    std::string because;  // a part of the reason when not
  } cases[] = {
      {"http://127.0.0.1:8123", false, true, "http://127.0.0.1:8123", ""},
      {"http://127.0.0.1", false, true, "http://127.0.0.1:8123", ""},
      {"http://127.0.0.1:8123/", false, true, "http://127.0.0.1:8123", ""},
      {"HTTP://LOCALHOST:9", false, true, "http://LOCALHOST:9", ""},
      {"http://localhost:8123", false, true, "http://localhost:8123", ""},
      {"http://127.1.2.3:8123", false, true, "http://127.1.2.3:8123", ""},
      {"http://[::1]:8123", false, true, "http://[::1]:8123", ""},
      {"http://[::ffff:127.0.0.1]:8123", false, true, "", ""},
      {"http://user:secret@127.0.0.1:8123", false, true, "http://127.0.0.1:8123", ""},
      {"http://127.0.0.1:8123/clickhouse", false, true, "http://127.0.0.1:8123/clickhouse", ""},
      {"https://logs.example.com", false, true, "https://logs.example.com:8443", ""},
      {"https://logs.example.com:443/ch/", false, true, "https://logs.example.com:443/ch", ""},
      {"http://logs.example.com:8123", true, true, "http://logs.example.com:8123", ""},
      {"http://192.0.2.10:8123", true, true, "http://192.0.2.10:8123", ""},
      {"http://logs.example.com:8123", false, false, "", "only goes to this machine"},
      {"http://192.0.2.10:8123", false, false, "", "use https for 192.0.2.10"},
      {"http://128.0.0.1:8123", false, false, "", "in clear"},
      {"http://[::2]:8123", false, false, "", "in clear"},
      {"http://localhost.example.com:8123", false, false, "", "in clear"},
      {"http://127.0.0.1.example.com:8123", false, false, "", "in clear"},
      {"ftp://127.0.0.1:21", false, false, "", "begins with http:// or https://"},
      {"127.0.0.1:8123", false, false, "", ""},
      {"", false, false, "", "not a usable ClickHouse URL"},
      {"http://127.0.0.1:8123/?database=logs", false, false, "", "carries no query"},
      {"http://127.0.0.1:8123/#x", false, false, "", "carries no fragment"},
      {"http://127.0.0.1:99999", false, false, "", "not a usable ClickHouse URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ClickHouseOptions options;
    options.url = c.url;
    options.allowPlainHttp = c.allowPlainHttp;
    ClickHouseClient client(options);
    EXPECT_EQ(client.Usable().Ok(), c.usable) << client.Usable().message;
    if (c.usable && !c.server.empty()) {
      EXPECT_EQ(client.Server(), c.server);
    }
    if (!c.usable) {
      EXPECT_EQ(client.Usable().failure, cfRefused);
      EXPECT_NE(client.Usable().message.find(c.because), std::string::npos) << client.Usable().message;
      // A password in the URL is never repeated.
      EXPECT_EQ(client.Usable().message.find("secret"), std::string::npos);
    }
  }
}

// A refused client sends nothing and answers every request with the reason.
TEST(ClickHouseUrl, RefusedClientAnswersEveryRequestWithTheReason) {
  ClickHouseOptions options;
  options.url = "http://logs.example.com:8123";
  ClickHouseClient client(options);
  ASSERT_EQ(client.Usable().failure, cfRefused);
  std::string out;
  int asked = 0;
  ClickHouseSource source = [&asked](std::string&) { return ++asked, false; };
  for (const ClickHouseStatus& status :
       {client.Ping(), client.Execute("SELECT 1"), client.Query("SELECT 1", "TabSeparated", out),
        client.Insert("t", {}, "RowBinary", source)}) {
    EXPECT_EQ(status.failure, cfRefused);
    EXPECT_EQ(status.message, client.Usable().message);
    EXPECT_EQ(status.httpStatus, 0);
  }
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(out.empty());
}

TEST(ClickHouseUrl, NamesAreCheckedBeforeSending) {
  ClickHouseOptions options;
  options.url = "http://127.0.0.1:1";
  options.database = "logs; DROP";
  EXPECT_EQ(ClickHouseClient(options).Usable().failure, cfRefused);
  options.database = "logs";
  ClickHouseClient client(options);
  ASSERT_TRUE(client.Usable().Ok());

  ClickHouseSource none = [](std::string&) { return false; };
  std::string out;
  struct Case {
    const char* what;
    ClickHouseStatus status;
    const char* because;
  } cases[] = {
      {"table", client.Insert("t; DROP TABLE x", {}, "RowBinary", none), "the table name"},
      {"table with three parts", client.Insert("a.b.c", {}, "RowBinary", none), "the table name"},
      {"column", client.Insert("t", {"a", "b`"}, "RowBinary", none), "is not a column name"},
      {"insert format", client.Insert("t", {}, "RowBinary SETTINGS x=1", none), "is not a format name"},
      {"query format", client.Query("SELECT 1", "JSON; DROP", out), "is not a format name"},
      {"setting", client.Execute("SELECT 1", {{"max_threads&readonly", "0"}}), "is not a setting name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status.failure, cfRefused);
    EXPECT_NE(c.status.message.find(c.because), std::string::npos) << c.status.message;
  }
}

}  // namespace
