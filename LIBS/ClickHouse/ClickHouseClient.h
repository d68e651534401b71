#pragma once
// A client of ClickHouse's HTTP interface, on libcurl.
//
// Query() sends a read-only query as a GET (the server refuses any change
// through GET) and asks the server to hold the answer until the query has
// ended (wait_end_of_query), so that an error met half-way is an error and
// never a cut result with status 200. Execute() POSTs a statement. Insert()
// POSTs INSERT INTO table FORMAT f with the query in the URL and the rows as
// a chunked body pulled from the caller batch by batch, so a body of any
// size is never held whole.
//
// https checks the server's certificate and name. Plain http goes only to
// the loopback (127.0.0.0/8, ::1, localhost) unless the options allow it
// for other hosts: the password and the rows would cross the network in
// clear. No redirect is followed.
//
// One client is one connection kept open between requests; it belongs to
// one thread at a time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ClickHouseOptions {
  // http://HOST[:PORT][/PATH] or https://...; the port defaults to the
  // server's own (8123 for http, 8443 for https). A user and password in it
  // are taken when the fields below are empty; a query or fragment is refused.
  std::string url;
  std::string user;        // "": the server's user "default"
  std::string password;    // also the one of "default" when user is ""
  std::string database;    // "": the user's default database
  bool allowPlainHttp = false;  // plain http also to hosts off the loopback
  std::string caFile;      // PEM certificates to trust for https; "": the system's
  long connectTimeoutMs = 10000;
  long timeoutMs = 0;      // the whole exchange; 0: no limit
  long stallTimeoutMs = 0; // no byte either way for this long ends it; 0: never
};

enum ClickHouseFailure : uint8_t {
  cfNone,         // it worked
  cfRefused,      // not sent: the URL or an argument cannot be used
  cfUnreachable,  // no connection: the name is unknown, nothing listens, no route
  cfTimeout,      // a time limit of the options ran out
  cfTls,          // the TLS handshake or the certificate check failed
  cfServer,       // ClickHouse refused the request with its own error
  cfHttp,         // an HTTP error that is not ClickHouse's (something in between)
  cfTransfer,     // the connection broke during the exchange
  cfAborted,      // the caller's source, sink or abort hook stopped it
};

// ClickHouse error codes a caller reacts to.
inline constexpr int kChUnknownTable = 60;
inline constexpr int kChUnknownDatabase = 81;
inline constexpr int kChReadonly = 164;

struct ClickHouseStatus {
  ClickHouseFailure failure = cfNone;
  long httpStatus = 0;   // 0 when no answer came
  int serverCode = 0;    // ClickHouse's "Code: N" of a cfServer failure
  std::string message;   // for the user: what failed, where and why

  bool Ok() const { return failure == cfNone; }
  bool UnknownTable() const {
    return failure == cfServer && (serverCode == kChUnknownTable || serverCode == kChUnknownDatabase);
  }
};

// Settings sent with one request as URL parameters (names must be
// identifiers): {"insert_distributed_sync", "1"}.
using ClickHouseSettings = std::vector<std::pair<std::string, std::string>>;
// Receives the answer as it arrives; false stops the request (cfAborted).
using ClickHouseSink = std::function<bool(std::string_view bytes)>;
// Appends the next rows to batch (handed over empty) and answers true, or
// answers false when there are no more. A true with nothing appended is
// asked again.
using ClickHouseSource = std::function<bool(std::string& batch)>;
// Polled while a request runs, at least once a second; true stops it.
using ClickHouseAbortHook = std::function<bool()>;

// The error text of a ClickHouse error answer ("Code: 60, e.displayText() =
// DB::Exception: Table db.t doesn't exist., e.what() = DB::Exception", or the
// shape of later versions: "Code: 60. DB::Exception: ... (UNKNOWN_TABLE)
// (version ...)"): "Table db.t doesn't exist.", with *code set to 60. The
// first line of body, and *code 0, when it is not one.
std::string ClickHouseErrorText(std::string_view body, int* code);

class ClickHouseClient {
 public:
  explicit ClickHouseClient(ClickHouseOptions options);
  ~ClickHouseClient();
  ClickHouseClient(const ClickHouseClient&) = delete;
  ClickHouseClient& operator=(const ClickHouseClient&) = delete;

  // Whether the options can be used: cfRefused with the reason when not,
  // which every request then answers without sending anything.
  const ClickHouseStatus& Usable() const { return usable_; }
  // The server as messages name it: scheme, host, port and path, no password.
  const std::string& Server() const { return server_; }

  void SetAbortHook(ClickHouseAbortHook hook) { abort_ = std::move(hook); }

  // GET /ping: whether the server answers.
  ClickHouseStatus Ping();
  // A statement that may change something (CREATE, DROP, INSERT ... SELECT).
  ClickHouseStatus Execute(std::string_view sql, const ClickHouseSettings& settings = {});
  // A read-only query; its answer in format (TabSeparated, JSON, RowBinary...,
  // unless the query names its own FORMAT) appended to out, or handed to sink.
  // A query too long for a URL is POSTed with readonly=2 instead.
  ClickHouseStatus Query(std::string_view sql, std::string_view format, std::string& out,
                         const ClickHouseSettings& settings = {});
  ClickHouseStatus Query(std::string_view sql, std::string_view format, const ClickHouseSink& sink,
                         const ClickHouseSettings& settings = {});
  // INSERT INTO table [(columns)] FORMAT format, the rows pulled from source.
  // table is "t" or "db.t" and each column an identifier. The server applies
  // the rows block by block as they arrive: after a failure the blocks before
  // it may be in the table.
  ClickHouseStatus Insert(std::string_view table, const std::vector<std::string>& columns,
                          std::string_view format, const ClickHouseSource& source,
                          const ClickHouseSettings& settings = {});

 private:
  struct Request;
  ClickHouseStatus Open();  // checks the options and takes the URL apart
  ClickHouseStatus Perform(Request& request);
  std::string Url(const std::vector<std::pair<std::string, std::string>>& params) const;

  ClickHouseOptions options_;
  ClickHouseStatus usable_;
  std::string base_;    // scheme://host:port/path/
  std::string server_;  // base_ without its last "/" unless it is the whole path
  void* curl_ = nullptr;
  ClickHouseAbortHook abort_;
};
