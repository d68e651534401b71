// Registrable domains of the sites a log holds, by the system's Public
// Suffix List. The expected domains follow the list's rules as its own test
// data states them (wildcards, exceptions, IDN suffixes in both spellings).
#include "PublicSuffix.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
  const char* site;
  const char* domain;
};

void ExpectDomains(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.site);
    EXPECT_EQ(platform::RegistrableDomain(row.site), row.domain);
  }
}

TEST(PublicSuffixTest, TheListIsThere) { EXPECT_TRUE(platform::PublicSuffixListLoaded()); }

TEST(PublicSuffixTest, SitesAsTheRecordsHoldThem) {
  ExpectDomains({
      {"http://img.cdn.example.co.uk:8080", "example.co.uk"},
      {"http://img.cdn.example.co.uk", "example.co.uk"},
      {"https://www.example.com", "example.com"},
      {"ftp://user:secret@files.example.org:21", "example.org"},
      {"http://www.example.com/path/page.html?q=1", "example.com"},
      {"img.cdn.example.co.uk:443", "example.co.uk"},  // a CONNECT target
      {"login.yahoo.com:443", "yahoo.com"},
      {"example.co.uk", "example.co.uk"},
      {"www.bbc.co.uk.", "bbc.co.uk"},
      {"http://www.bbc.co.uk.:80", "bbc.co.uk"},
      {"WWW.Example.COM", "example.com"},
      {"HTTP://Mail.Google.Com", "google.com"},
      {"a_b.example.net", "example.net"},
      {"www.my_shop.co.uk", "my_shop.co.uk"},
  });
}

TEST(PublicSuffixTest, TheListsRulesDecide) {
  ExpectDomains({
      {"co.uk", "co.uk"},  // a public suffix itself
      {"com", "com"},
      {"www.a.b.kawasaki.jp", "a.b.kawasaki.jp"},  // *.kawasaki.jp
      {"www.city.kawasaki.jp", "city.kawasaki.jp"},  // !city.kawasaki.jp
      {"alice.github.io", "alice.github.io"},  // the list's private part counts too
      {"www.alice.github.io", "alice.github.io"},
      {"foo.bar.not-a-tld", "bar.not-a-tld"},  // the default rule: one label
  });
}

TEST(PublicSuffixTest, AddressesAreThemselves) {
  ExpectDomains({
      {"192.168.1.5", "192.168.1.5"},
      {"http://10.0.0.1:8080", "10.0.0.1"},
      {"172.24.0.3:443", "172.24.0.3"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"[2001:db8::1]:443", "[2001:db8::1]"},
      {"http://[2001:DB8:0:0:0:0:0:1]:8080", "[2001:db8::1]"},
      {"2001:db8::1", "[2001:db8::1]"},
      {"::1", "[::1]"},
      {"[::ffff:1.2.3.4]", "[::ffff:1.2.3.4]"},
      {"999.1.1.1", "999.1.1.1"},  // no address, no name either: the text
  });
}

TEST(PublicSuffixTest, SingleLabelsAreThemselves) {
  ExpectDomains({
      {"localhost", "localhost"},
      {"localhost:3128", "localhost"},
      {"http://pep:5000", "pep"},
      {"http://intranet/", "intranet"},
      {"INTRANET.", "intranet"},
  });
}

TEST(PublicSuffixTest, InternationalNamesInEitherSpellingGiveOneDomain) {
  ExpectDomains({
      {"www.xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"www.b\xC3\xBC" "cher.de", "xn--bcher-kva.de"},            // UTF-8
      {"WWW.B\xC3\x9C" "CHER.DE", "xn--bcher-kva.de"},            // capital Ü
      {"http://www.b\xFC" "cher.de:8080", "xn--bcher-kva.de"},   // an 8-bit byte: Latin-1 ü
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},        // пример.рф
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", "xn--e1afmkfd.xn--p1ai"},
      {"www.\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", "xn--e1afmkfd.xn--p1ai"},
      {"\xD1\x80\xD1\x84", "xn--p1ai"},                           // рф, a suffix itself
      {"shop.\xE4\xBE\x8B\xE5\xAD\x90.\xE4\xB8\xAD\xE5\x9B\xBD", "xn--fsqu00a.xn--fiqs8s"},  // 例子.中国
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // nontransitional: ß stays a letter of its own
  });
}

TEST(PublicSuffixTest, WhatIsNoHostGivesNothing) {
  ExpectDomains({
      {"", ""},
      {"http://", ""},
      {"http:///path", ""},
      {":443", ""},
      {".", ""},
      {"..", ""},
      {"-", ""},
      {"a..b.com", ""},
      {".example.com", ""},
      {"exa mple.com", ""},
      {"bad%20host.com", ""},
      {"*.example.com", ""},
      {"host:abc", ""},
      {"error:transaction-end-before-headers", ""},
      {"[2001:db8::zz]", ""},
      {"[::1", ""},
      {"[::1]x", ""},
      {"\x01" "ctrl.com", ""},
      {"www.\xC3\x28" "bad.com\x7F", ""},
      {"1..2.3", ""},
      {"www.\xE2\x80\x8B.com", ""},  // a zero-width space is its only character
  });
}

TEST(PublicSuffixTest, ThreadsAgree) {
  const std::vector<std::string> sites = {"http://img.cdn.example.co.uk:8080", "www.b\xC3\xBC" "cher.de",
                                          "[2001:db8::1]:443", "www.city.kawasaki.jp", "localhost"};
  std::vector<std::string> expected;
  for (const auto& s : sites) expected.push_back(platform::RegistrableDomain(s));
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round)
        for (size_t i = 0; i < sites.size(); ++i)
          if (platform::RegistrableDomain(sites[i]) != expected[i]) ++wrong[size_t(t)];
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

}  // namespace
