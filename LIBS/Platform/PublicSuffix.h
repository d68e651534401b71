#pragma once
// The registrable domain of a site by the Public Suffix List (libpsl, with
// the newer of its built-in list and the system's /usr/share/publicsuffix).
#include <string>
#include <string_view>

namespace platform {

// The registrable domain of a site as the records hold it
// ("http://img.cdn.example.co.uk:8080", a CONNECT target "host:443", a bare
// host): the public suffix and one label before it, "example.co.uk".
// - scheme, user, port, path and one trailing dot are dropped; ASCII letters
//   are lowered;
// - a name with other letters (UTF-8; a byte that is no UTF-8 counts as its
//   Latin-1 letter) is answered in its ASCII form (IDNA, UTS #46
//   nontransitional: "bücher.example" gives "xn--bcher-kva.example"), so
//   that both spellings of one name give one domain;
// - an IPv4 address is answered as itself, an IPv6 address in brackets in
//   its canonical spelling ("[2001:db8::1]"), with or without brackets given;
// - a name that is itself a public suffix ("co.uk") and a single label
//   ("localhost", "intranet") are answered whole; under a top-level label
//   the list does not know, the list's default rule makes that label the
//   suffix ("foo.bar.lan" gives "bar.lan");
// - the list's private part counts too: "alice.github.io" is a domain;
// - "" when there is no host, or it is no host name (empty labels, blanks,
//   control or punctuation characters, an unconvertible name).
// Safe to call from any thread; the list is read on first use. A cache per
// distinct site is the caller's.
std::string RegistrableDomain(std::string_view site);

// Whether a Public Suffix List was found; without one every name is
// answered whole.
bool PublicSuffixListLoaded();

}  // namespace platform
