#include "ClickHouseClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "ClickHouseSql.h"

namespace {

// The server reads request lines up to about 16 KiB; a longer query is POSTed.
constexpr size_t kMaxGetUrl = 8192;
// Of an error answer, what is kept for the message.
constexpr size_t kMaxErrorBody = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
  CURLU* u = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string s = text;
  curl_free(text);
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// The host of a URL as curl gives it: IPv4 normalised ("127.1" is
// "127.0.0.1"), IPv6 in brackets. "localhost" counts: curl answers it
// itself with the loopback addresses, never asking a resolver.
bool IsLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (Lower(host) == "localhost") return true;
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&a6) || (IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127);
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool Consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

ClickHouseStatus Failure(ClickHouseFailure failure, std::string message) {
  ClickHouseStatus status;
  status.failure = failure;
  status.message = std::move(message);
  return status;
}

bool IsTlsError(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ClickHouseErrorText(std::string_view body, int* code) {
  if (code) *code = 0;
  std::string_view s = Trim(body);
  std::string_view rest = s;
  if (Consume(rest, "Code: ") && !rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
    int n = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9' && n < 1000000) {
      n = n * 10 + (rest.front() - '0');
      rest.remove_prefix(1);
    }
    if (Consume(rest, ",") || Consume(rest, ".")) {
      rest = Trim(rest);
      Consume(rest, "e.displayText() = ");
      Consume(rest, "DB::Exception: ");
      size_t end = rest.find(", e.what() = ");
      if (end == std::string_view::npos) end = rest.find(" (version ");
      if (code) *code = n;
      return std::string(Trim(rest.substr(0, end)));
    }
  }
  size_t eol = s.find('\n');
  return std::string(Trim(s.substr(0, std::min(eol, size_t(300)))));
}

struct ClickHouseClient::Request {
  bool post = false;
  std::string url;
  std::string_view body;                     // a POST body given whole
  const char* contentType = nullptr;
  const ClickHouseSource* source = nullptr;  // a POST body pulled batch by batch
  const ClickHouseSink* sink = nullptr;      // where a 2xx answer goes; null: into answer

  CURL* curl = nullptr;
  const ClickHouseAbortHook* abort = nullptr;
  std::string answer;  // the error answer, or a 2xx one without a sink
  std::string batch;
  size_t batchPos = 0;
  bool sourceDone = false;
  bool aborted = false;
  std::exception_ptr thrown;  // from the caller's source or sink, raised again after curl returns

  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    size_t n = size * count;
    long status = r.Status();
    bool success = status >= 200 && status < 300;
    if (success && r.sink) {
      try {
        if ((*r.sink)(std::string_view(data, n))) return n;
      } catch (...) {
        r.thrown = std::current_exception();
      }
      r.aborted = true;
      return CURL_WRITEFUNC_ERROR;
    }
    if (!success && r.answer.size() >= kMaxErrorBody) return n;
    r.answer.append(data, success ? n : std::min(n, kMaxErrorBody - r.answer.size()));
    return n;
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* self) {
    auto& r = *static_cast<Request*>(self);
    while (r.batchPos == r.batch.size()) {
      if (r.sourceDone) return 0;
      try {
        if (r.abort && *r.abort && (*r.abort)()) {
          r.aborted = true;
          return CURL_READFUNC_ABORT;
        }
        r.batch.clear();
        r.batchPos = 0;
        if (!(*r.source)(r.batch)) r.sourceDone = true;
      } catch (...) {
        r.thrown = std::current_exception();
        r.aborted = true;
        return CURL_READFUNC_ABORT;
      }
    }
    size_t n = std::min(size * count, r.batch.size() - r.batchPos);
    memcpy(buffer, r.batch.data() + r.batchPos, n);
    r.batchPos += n;
    return n;
  }

  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& r = *static_cast<Request*>(self);
    if (!r.abort || !*r.abort) return 0;
    try {
      if (!(*r.abort)()) return 0;
    } catch (...) {
      r.thrown = std::current_exception();
    }
    r.aborted = true;
    return 1;
  }
};

ClickHouseClient::ClickHouseClient(ClickHouseOptions options) : options_(std::move(options)) {
  GlobalInit();
  usable_ = Open();
}

ClickHouseStatus ClickHouseClient::Open() {
  auto refuse = [](std::string why) { return Failure(cfRefused, std::move(why)); };
  UrlHandle url;
  if (!url.u) return refuse("libcurl could not start");
  CURLUcode rc = curl_url_set(url.u, CURLUPART_URL, options_.url.c_str(), 0);
  // The URL may hold a password: it is not repeated in the messages.
  if (rc != CURLUE_OK) return refuse(std::string("not a usable ClickHouse URL: ") + curl_url_strerror(rc));
  std::string scheme = Lower(UrlPart(url.u, CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return refuse("a ClickHouse URL begins with http:// or https://");
  if (!UrlPart(url.u, CURLUPART_QUERY).empty()) {
    return refuse("a ClickHouse URL carries no query (?...): the database and the settings have their own places");
  }
  if (!UrlPart(url.u, CURLUPART_FRAGMENT).empty()) return refuse("a ClickHouse URL carries no fragment (#...)");
  std::string host = UrlPart(url.u, CURLUPART_HOST);
  if (host.empty()) return refuse("the ClickHouse URL names no host");
  if (UrlPart(url.u, CURLUPART_PORT).empty()) {
    curl_url_set(url.u, CURLUPART_PORT, scheme == "https" ? "8443" : "8123", 0);
  }
  if (options_.user.empty() && options_.password.empty()) {
    options_.user = UrlPart(url.u, CURLUPART_USER, CURLU_URLDECODE);
    options_.password = UrlPart(url.u, CURLUPART_PASSWORD, CURLU_URLDECODE);
  }
  curl_url_set(url.u, CURLUPART_USER, nullptr, 0);
  curl_url_set(url.u, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.u, CURLUPART_OPTIONS, nullptr, 0);
  std::string path = UrlPart(url.u, CURLUPART_PATH);
  if (path.empty() || path.back() != '/') path += '/';
  curl_url_set(url.u, CURLUPART_PATH, path.c_str(), 0);
  base_ = UrlPart(url.u, CURLUPART_URL);
  if (base_.empty()) return refuse("not a usable ClickHouse URL");
  server_ = base_.substr(0, base_.size() - 1);

  if (scheme == "http" && !options_.allowPlainHttp && !IsLoopbackHost(host)) {
    return refuse("plain http would carry the password and the rows in clear, so it only goes to this machine "
                  "(127.0.0.1, ::1, localhost): use https for " + host + ", or allow plain http");
  }
  if (!options_.database.empty() && !IsValidIdentifier(options_.database)) {
    return refuse("the database name \"" + options_.database + "\" may only hold A-Z, a-z, 0-9 and _");
  }
  curl_ = curl_easy_init();
  if (!curl_) return refuse("libcurl could not start");
  return {};
}

ClickHouseClient::~ClickHouseClient() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

std::string ClickHouseClient::Url(const std::vector<std::pair<std::string, std::string>>& params) const {
  std::string url = base_;
  char separator = '?';
  for (const auto& [name, value] : params) {
    char* escaped = curl_easy_escape(static_cast<CURL*>(curl_), value.data(), int(value.size()));
    url += separator;
    url += name;
    url += '=';
    if (escaped) url += escaped;
    curl_free(escaped);
    separator = '&';
  }
  return url;
}

ClickHouseStatus ClickHouseClient::Perform(Request& r) {
  if (!usable_.Ok()) return usable_;
  auto* c = static_cast<CURL*>(curl_);
  curl_easy_reset(c);
  r.curl = c;
  r.abort = &abort_;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "qrlog");
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
  if (options_.stallTimeoutMs > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (options_.stallTimeoutMs + 999) / 1000));
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
  if (!options_.user.empty() || !options_.password.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, options_.user.empty() ? "default" : options_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options_.password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Request::Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Request::Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);

  curl_slist* headers = nullptr;
  if (r.post) {
    // No "Expect: 100-continue" round trip before the body.
    headers = curl_slist_append(headers, "Expect:");
    if (r.contentType) headers = curl_slist_append(headers, (std::string("Content-Type: ") + r.contentType).c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    if (r.source) {
      headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
      curl_easy_setopt(c, CURLOPT_READFUNCTION, &Request::Read);
      curl_easy_setopt(c, CURLOPT_READDATA, &r);
    } else {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    }
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(c);
  long status = r.Status();
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  if (r.thrown) std::rethrow_exception(r.thrown);

  ClickHouseStatus result;
  result.httpStatus = status;
  std::string detail = error[0] ? error : curl_easy_strerror(rc);
  bool answered = status >= 300 && !r.answer.empty();
  if (r.aborted) {
    result = Failure(cfAborted, "the request to ClickHouse at " + server_ + " was stopped");
  } else if (rc != CURLE_OK && !answered) {
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY) {
      result = Failure(cfUnreachable, "cannot reach ClickHouse at " + server_ + ": " + detail);
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      result = Failure(cfTimeout, "ClickHouse at " + server_ + " did not answer in time: " + detail);
    } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      result = Failure(cfTls, "the certificate of " + server_ + " is not trusted: " + detail);
    } else if (IsTlsError(rc)) {
      result = Failure(cfTls, "no secure connection to " + server_ + ": " + detail);
    } else {
      result = Failure(cfTransfer, "the connection to ClickHouse at " + server_ + " broke: " + detail);
    }
    result.httpStatus = status;
  } else if (status < 200 || status >= 300) {
    int code = 0;
    std::string text = ClickHouseErrorText(r.answer, &code);
    if (code > 0) {
      result = Failure(cfServer, "ClickHouse at " + server_ + ": " + text + " (code " + std::to_string(code) + ")");
      result.serverCode = code;
    } else {
      result = Failure(cfHttp, server_ + " answered HTTP " + std::to_string(status) +
                                   (text.empty() ? std::string() : ": " + text));
    }
    result.httpStatus = status;
  }
  return result;
}

ClickHouseStatus ClickHouseClient::Ping() {
  Request r;
  r.url = base_ + "ping";
  ClickHouseStatus status = Perform(r);
  if (status.Ok() && r.answer.substr(0, 3) != "Ok.") {
    status = Failure(cfHttp, server_ + " answered, but not as ClickHouse does");
  }
  return status;
}

namespace {

// The URL parameters of a request: the database, then the settings checked.
bool AddSettings(std::vector<std::pair<std::string, std::string>>& params, const ClickHouseSettings& settings,
                 ClickHouseStatus& refused) {
  for (const auto& setting : settings) {
    if (!IsValidIdentifier(setting.first)) {
      refused = Failure(cfRefused, "\"" + setting.first + "\" is not a setting name");
      return false;
    }
    params.push_back(setting);
  }
  return true;
}

}  // namespace

ClickHouseStatus ClickHouseClient::Execute(std::string_view sql, const ClickHouseSettings& settings) {
  if (!usable_.Ok()) return usable_;
  std::vector<std::pair<std::string, std::string>> params;
  if (!options_.database.empty()) params.emplace_back("database", options_.database);
  ClickHouseStatus refused;
  if (!AddSettings(params, settings, refused)) return refused;
  Request r;
  r.post = true;
  r.url = Url(params);
  r.body = sql;
  r.contentType = "text/plain; charset=UTF-8";
  return Perform(r);
}

ClickHouseStatus ClickHouseClient::Query(std::string_view sql, std::string_view format, std::string& out,
                                         const ClickHouseSettings& settings) {
  ClickHouseSink sink = [&out](std::string_view bytes) {
    out.append(bytes.data(), bytes.size());
    return true;
  };
  return Query(sql, format, sink, settings);
}

ClickHouseStatus ClickHouseClient::Query(std::string_view sql, std::string_view format, const ClickHouseSink& sink,
                                         const ClickHouseSettings& settings) {
  if (!usable_.Ok()) return usable_;
  if (!IsValidIdentifier(format)) return Failure(cfRefused, "\"" + std::string(format) + "\" is not a format name");
  std::vector<std::pair<std::string, std::string>> params;
  if (!options_.database.empty()) params.emplace_back("database", options_.database);
  params.emplace_back("default_format", std::string(format));
  // An error half-way comes as an error, not as status 200 after part of the rows.
  params.emplace_back("wait_end_of_query", "1");
  ClickHouseStatus refused;
  if (!AddSettings(params, settings, refused)) return refused;

  auto withQuery = params;
  withQuery.emplace_back("query", std::string(sql));
  Request get;
  get.url = Url(withQuery);
  get.sink = &sink;
  if (get.url.size() <= kMaxGetUrl) return Perform(get);

  // Too long for a URL: a POST, kept read-only by the setting. A user who is
  // read-only already may not set it, and needs it not.
  auto post = [&](bool readonly) {
    auto postParams = params;
    if (readonly) postParams.emplace_back("readonly", "2");
    Request r;
    r.post = true;
    r.url = Url(postParams);
    r.body = sql;
    r.contentType = "text/plain; charset=UTF-8";
    r.sink = &sink;
    return Perform(r);
  };
  ClickHouseStatus status = post(true);
  if (status.failure == cfServer && status.serverCode == kChReadonly &&
      status.message.find("Cannot override setting (readonly)") != std::string::npos) {
    status = post(false);
  }
  return status;
}

ClickHouseStatus ClickHouseClient::Insert(std::string_view table, const std::vector<std::string>& columns,
                                          std::string_view format, const ClickHouseSource& source,
                                          const ClickHouseSettings& settings) {
  if (!usable_.Ok()) return usable_;
  if (!IsValidTableName(table)) {
    return Failure(cfRefused, "the table name \"" + std::string(table) +
                                  "\" may only hold A-Z, a-z, 0-9 and _, and one . after the database");
  }
  if (!IsValidIdentifier(format)) return Failure(cfRefused, "\"" + std::string(format) + "\" is not a format name");
  std::string sql = "INSERT INTO " + QuoteTableName(table);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!IsValidIdentifier(columns[i])) return Failure(cfRefused, "\"" + columns[i] + "\" is not a column name");
    sql += i ? ", `" : " (`";
    sql += columns[i] + "`";
    if (i + 1 == columns.size()) sql += ')';
  }
  sql += " FORMAT ";
  sql += format;

  std::vector<std::pair<std::string, std::string>> params;
  if (!options_.database.empty()) params.emplace_back("database", options_.database);
  ClickHouseStatus refused;
  if (!AddSettings(params, settings, refused)) return refused;
  // The query in the URL: after a query in the body the server skips the
  // blanks up to a line break, and with them the first bytes of the rows.
  params.emplace_back("query", sql);
  Request r;
  r.post = true;
  r.url = Url(params);
  r.contentType = "application/octet-stream";
  r.source = &source;
  return Perform(r);
}
