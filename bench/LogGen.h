#pragma once
// Deterministic generator of realistic proxy logs: Squid native access logs
// and Korvane browse logs. The same seed gives the same bytes everywhere: only
// the raw output of mt19937_64 is used, never the library's distributions.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace loggen {

enum class Format { fmtSquid, fmtBrowse };

struct Options {
  Format format = Format::fmtSquid;
  uint64_t lines = 1000;
  uint64_t seed = 1;
  int64_t start = 1199142000;  // 2008-01-01 00:00 local-ish
  int days = 30;               // time span of the log
  int sites = 5000;
  int clients = 400;
};

class Generator {
 public:
  explicit Generator(const Options& o) : o_(o), rng_(o.seed) {
    siteCdf_ = ZipfCdf(o.sites, 1.05);
    clientCdf_ = ZipfCdf(o.clients, 0.9);
    pathCdf_ = ZipfCdf(2000, 1.1);
    meanGap_ = double(o.days) * 86400.0 / double(o.lines ? o.lines : 1);
    t_ = double(o.start);
  }

  // Appends one line (with its line end) to out.
  void Line(std::string& out) {
    t_ += -std::log(1.0 - Unit()) * meanGap_;
    const int site = Zipf(siteCdf_);
    const int client = Zipf(clientCdf_);
    if (o_.format == Format::fmtBrowse)
      Browse(out, site, client);
    else
      Squid(out, site, client);
  }

  // Writes the whole log to f.
  void Write(FILE* f) {
    std::string buf;
    buf.reserve(1 << 20);
    if (o_.format == Format::fmtBrowse) buf += "URL,Client,Bytes,Time,Method,Status\n";
    for (uint64_t i = 0; i < o_.lines; ++i) {
      Line(buf);
      if (buf.size() > (1 << 20) - 8192) {
        fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
      }
    }
    fwrite(buf.data(), 1, buf.size(), f);
  }

 private:
  static constexpr const char* kTlds[] = {"com", "net", "org", "de", "co.uk", "ru", "jp", "info", "io", "fr"};
  static constexpr const char* kWords[] = {"news",  "mail", "static", "cdn",    "www",   "img",   "api",
                                           "shop",  "blog", "video",  "search", "login", "media", "files",
                                           "ads",   "tracker", "update", "portal", "forum", "wiki"};
  static constexpr const char* kTypes[] = {"text/html", "image/png", "image/jpeg", "application/javascript",
                                           "text/css",  "application/json", "image/gif",
                                           "application/octet-stream", "-"};
  static constexpr const char* kUsers[] = {"-", "-", "-", "-", "-", "-", "alice", "bob", "j.smith", "DOMAIN\\eve"};
  static constexpr const char* kExt[] = {".html", ".png", ".js", ".css", ".jpg", ".gif", "", "/", ".php", ".json"};

  uint64_t Next() { return rng_(); }
  uint64_t Pick(uint64_t n) { return n ? Next() % n : 0; }
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
  bool Chance(double p) { return Unit() < p; }

  static std::vector<double> ZipfCdf(int n, double s) {
    std::vector<double> cdf(static_cast<size_t>(n));
    double sum = 0;
    for (int k = 1; k <= n; ++k) cdf[size_t(k - 1)] = (sum += 1.0 / std::pow(double(k), s));
    for (double& c : cdf) c /= sum;
    return cdf;
  }
  int Zipf(const std::vector<double>& cdf) {
    double u = Unit();
    size_t lo = 0, hi = cdf.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cdf[mid] < u)
        lo = mid + 1;
      else
        hi = mid;
    }
    return int(lo);
  }

  static uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
  }

  // Stable facts of a site, derived from its rank.
  std::string SiteName(int site) const {
    uint64_t h = Mix(uint64_t(site) * 7919 + o_.seed);
    std::string name = kWords[h % 20];
    if (h >> 8 & 1) name += std::to_string((h >> 12) % 100);
    if ((h >> 20) % 4 == 0) name = std::string(kWords[(h >> 24) % 20]) + "." + name;
    name += "-" + std::to_string(site) + ".";
    if ((h >> 30) % 16 == 0) name += "a-rather-long-subdomain-name-of-a-content-network.";
    return name + kTlds[(h >> 40) % 10];
  }
  bool SiteIsTls(int site) const { return Mix(uint64_t(site) + 17) % 3 == 0; }
  std::string SiteAddress(int site) const {
    uint64_t h = Mix(uint64_t(site) + 99);
    return std::to_string(1 + h % 223) + "." + std::to_string(h >> 8 & 255) + "." + std::to_string(h >> 16 & 255) +
           "." + std::to_string(1 + (h >> 24) % 254);
  }
  std::string ClientAddress(int client) const {
    if (client % 17 == 5) return "2001:db8:" + std::to_string(client) + "::" + std::to_string(client % 97 + 1);
    return "10." + std::to_string(client / 250) + "." + std::to_string(client % 250) + "." +
           std::to_string(1 + client * 7 % 253);
  }
  std::string Path(int site) {
    int rank = Zipf(pathCdf_);
    uint64_t h = Mix(uint64_t(site) << 20 | uint64_t(rank));
    std::string p;
    int depth = int(h % 4);
    for (int i = 0; i < depth; ++i) p += std::string(kWords[(h >> (4 + 5 * i)) % 20]) + "/";
    p += "p" + std::to_string(rank) + kExt[(h >> 30) % 10];
    if ((h >> 40) % 5 == 0) p += "?id=" + std::to_string(Pick(100000)) + "&s=" + std::to_string(Pick(1000));
    if (Chance(0.002)) {  // tracking URLs of a few kilobytes
      p += "&data=";
      size_t n = 200 + Pick(3000);
      for (size_t i = 0; i < n; ++i) p += "abcdefghijklmnopqrstuvwxyz0123456789"[Pick(36)];
    }
    return p;
  }
  int64_t Size() {
    if (Chance(0.00005)) return int64_t(2147483648LL + int64_t(Pick(4ULL << 30)));  // 2 to 6 GiB
    if (Chance(0.002)) return int64_t(1000000 + Pick(900000000));
    double v = std::exp(7.5 + 1.8 * std::sqrt(-2.0 * std::log(1.0 - Unit())) * std::cos(6.283185307 * Unit()));
    return int64_t(v < 1e9 ? v : 1e9);
  }

  void Squid(std::string& out, int site, int client) {
    char head[160];
    const int64_t secs = int64_t(t_);
    const int ms = int((t_ - double(secs)) * 1000.0);
    int elapsed = int(Pick(400)) + (Chance(0.05) ? int(Pick(400000)) : 0);
    snprintf(head, sizeof head, "%lld.%03d %6d ", (long long)secs, ms, elapsed);
    out += head;
    out += ClientAddress(client);
    const bool modern = Chance(0.5);
    const std::string name = SiteName(site);
    const double r = Unit();
    std::string code, method, url, hier, type;
    int64_t size = Size();
    if (r < 0.04) {  // denied: authentication or policy
      code = Chance(0.5) ? "TCP_DENIED/407" : "TCP_DENIED/403";
      method = "GET";
      url = "http://" + name + "/" + Path(site);
      hier = modern ? "HIER_NONE/-" : "NONE/-";
      type = "text/html";
      size = 1500 + int64_t(Pick(3000));
    } else if (SiteIsTls(site) || r < 0.06) {  // tunnels
      code = modern ? "TCP_TUNNEL/200" : "TCP_MISS/200";
      method = "CONNECT";
      url = name + ":443";
      hier = (modern ? "HIER_DIRECT/" : "DIRECT/") + SiteAddress(site);
      type = "-";
    } else {
      static constexpr const char* kCodes[] = {"TCP_MISS/200", "TCP_MISS/200", "TCP_MISS/200", "TCP_HIT/200",
                                               "TCP_MEM_HIT/200", "TCP_REFRESH_MODIFIED/200",
                                               "TCP_REFRESH_UNMODIFIED/304", "TCP_MISS/304", "TCP_MISS/404",
                                               "TCP_MISS/301"};
      code = kCodes[Pick(10)];
      method = Chance(0.9) ? "GET" : Chance(0.8) ? "POST" : "HEAD";
      url = "http://" + name + (Chance(0.02) ? ":8080" : "") + "/" + Path(site);
      const double h = Unit();
      if (code.find("HIT") != std::string::npos)
        hier = modern ? "HIER_NONE/-" : "NONE/-";
      else if (h < 0.02)
        hier = (modern ? "TIMEOUT_HIER_DIRECT/" : "TIMEOUT_DIRECT/") + SiteAddress(site);
      else if (h < 0.05)
        hier = "FIRST_PARENT_MISS/proxy" + std::to_string(Pick(3)) + ".example.net";
      else
        hier = (modern ? "HIER_DIRECT/" : "DIRECT/") + SiteAddress(site);
      type = kTypes[Pick(9)];
    }
    out += ' ';
    out += code;
    out += ' ';
    out += std::to_string(size);
    out += ' ';
    out += method;
    out += ' ';
    out += url;
    out += ' ';
    out += kUsers[Pick(10)];
    out += ' ';
    out += hier;
    out += ' ';
    out += type;
    out += '\n';
  }

  void Browse(std::string& out, int site, int client) {
    if (Chance(0.001)) {
      out += "// proxy restarted\n";
      return;
    }
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string name = SiteName(site);
    const double s = Unit();
    std::string url = s < 0.5 ? "http://" + name : s < 0.55 ? "ftp://" + name : name;
    if (SiteIsTls(site) && Chance(0.5))
      url = name + ":443";  // a tunnel: no path, dropped by the reader
    else
      url += "/" + Path(site);
    int64_t size = Chance(0.01) ? 0 : Size();
    time_t t = time_t(t_);
    struct tm tm;
    gmtime_r(&t, &tm);  // the same text whatever the time zone
    char tail[96];
    snprintf(tail, sizeof tail, "\"%s %s %02d %02d:%02d:%02d %4d\"", kDays[tm.tm_wday], kMonths[tm.tm_mon],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    out += '"';
    out += url;
    out += "\",";
    out += Chance(0.002) ? "0.0.0.0" : ClientAddress(client);
    out += ',';
    out += std::to_string(size);
    out += ',';
    out += tail;
    if (Chance(0.3)) out += Chance(0.5) ? ",GET,200" : ",POST,302";
    out += '\n';
  }

  Options o_;
  std::mt19937_64 rng_;
  std::vector<double> siteCdf_, clientCdf_, pathCdf_;
  double meanGap_;
  double t_;
};

}  // namespace loggen
