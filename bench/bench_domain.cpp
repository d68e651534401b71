// The registrable domain of every distinct site, as a view grouping by
// domain asks for it once per site.
//   bench_domain [FILE...]
// Times RegistrableDomain over the distinct sites of each Squid log FILE
// (the URL field cut at its path, a CONNECT target whole) and over 1,000,000
// made-up distinct sites of every shape (names under one- and two-label
// suffixes, ports, CONNECT targets, addresses, international names); prints
// the count, the total and the time per site, best of three rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "PublicSuffix.h"

namespace {

std::vector<std::string> MadeUpSites(size_t count) {
  static const char* const kSuffixes[] = {"com", "net", "org", "de", "co.uk", "com.au", "ru", "jp", "github.io",
                                          "kawasaki.jp", "xn--p1ai"};
  static const char* const kWords[] = {"img", "cdn", "www", "static", "api", "mail", "b\xC3\xBC" "cher",
                                       "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80"};
  std::mt19937 rng(5);
  std::unordered_set<std::string> seen;
  std::vector<std::string> sites;
  sites.reserve(count);
  while (sites.size() < count) {
    std::string s;
    const unsigned shape = rng() % 20;
    if (shape == 0) {
      s = "10." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
    } else if (shape == 1) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "[2001:db8::%x:%x]:443", unsigned(rng() % 65536), unsigned(rng() % 65536));
      s = buffer;
    } else {
      const int labels = 1 + int(rng() % 3);
      for (int i = 0; i < labels; ++i) {
        s += kWords[rng() % (shape < 4 ? 8 : 6)];
        s += std::to_string(rng() % 100000);
        s += ".";
      }
      s += kSuffixes[rng() % 11];
      if (shape < 8) s += ":443";  // a CONNECT target
      else s = "http://" + s + (shape == 8 ? ":8080" : "");
    }
    if (seen.insert(s).second) sites.push_back(std::move(s));
  }
  return sites;
}

std::vector<std::string> SitesOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::unordered_set<std::string> seen;
  std::vector<std::string> sites;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string url;
    for (int i = 0; i < 7 && fields >> url; ++i) {
    }
    const size_t scheme = url.find("://");
    const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string site = url.substr(0, path);
    if (seen.insert(site).second) sites.push_back(std::move(site));
  }
  return sites;
}

void Time(const char* what, const std::vector<std::string>& sites) {
  double best = 1e9;
  size_t sum = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& s : sites) sum += platform::RegistrableDomain(s).size();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%-40s %9zu distinct sites  %.3f s  %.0f ns a site  (%zu)\n", what, sites.size(), best,
              sites.empty() ? 0.0 : best * 1e9 / double(sites.size()), sum % 10);
}

}  // namespace

int main(int argc, char** argv) {
  platform::RegistrableDomain("www.example.com");  // reads the list
  for (int i = 1; i < argc; ++i) Time(argv[i], SitesOf(argv[i]));
  Time("made up", MadeUpSites(1000000));
  return 0;
}
