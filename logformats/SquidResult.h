#pragma once
// What a Squid log line says about how a request was served, in classes a
// view can group and count by: the result code ("TCP_MEM_HIT/200"), the
// hierarchy code ("HIER_DIRECT/10.0.0.1") and the HTTP status.
//
// A result code is a protocol tag (TCP, UDP, NONE) and tags joined by "_".
// Its class comes from the tags that say where the response came from:
//   hit     the response was the cache's own object: any HIT tag (TCP_HIT,
//           TCP_MEM_HIT, TCP_IMS_HIT, TCP_INM_HIT, TCP_NEGATIVE_HIT,
//           TCP_OFFLINE_HIT, TCP_STALE_HIT, UDP_HIT; Squid 2's TCP_REFRESH_HIT
//           and TCP_REF_FAIL_HIT), and a revalidation that kept the cached
//           object: TCP_REFRESH_UNMODIFIED, TCP_REFRESH_FAIL_OLD. This is the
//           list Squid itself counts as hits.
//   miss    the response came from the network: MISS (TCP_MISS,
//           TCP_SWAPFAIL_MISS, TCP_CLIENT_REFRESH_MISS, Squid 2's
//           TCP_REFRESH_MISS and TCP_IMS_MISS, UDP_MISS, UDP_MISS_NOFETCH),
//           a revalidation that fetched anew (TCP_REFRESH_MODIFIED,
//           TCP_REFRESH, TCP_REFRESH_FAIL_ERR: the server's error was sent),
//           Squid 2's TCP_CLIENT_REFRESH, and TCP_REDIRECT (a redirect Squid
//           made up: neither the cache's object nor a refusal).
//   denied  refused by access rules: TCP_DENIED, TCP_DENIED_REPLY, UDP_DENIED.
//   tunnel  a CONNECT tunnel, whose content the cache never sees: TCP_TUNNEL;
//           with the method given, also a CONNECT that older Squids log as
//           TCP_MISS, and one logged as NONE with a 2xx status (the CONNECT
//           of an intercepted TLS connection).
//   error   the transaction ended before it had an outcome: NONE, NONE_NONE
//           (Squid 5 and later), an INVALID request (UDP_INVALID), Squid 1's
//           ERR_... codes.
//   unknown no code, or a text Squid does not write.
// The tags ABORTED, TIMEDOUT (TIMEOUT) and IGNORED tell how delivery ended
// and leave the class alone (TCP_MISS_ABORTED is a miss); CF (collapsed
// forwarding, TCP_CF_HIT) and ASYNC are ignored too. Letter case is ignored.
// The combined log's tail "TCP_HIT:HIER_NONE" and the native field
// "TCP_HIT/200" are taken as they are written.
#include <cstdint>
#include <string_view>

enum class ResultClass : uint8_t { rclUnknown, rclHit, rclMiss, rclDenied, rclTunnel, rclError };
inline constexpr int kResultClassCount = 6;

struct ResultInfo {
  ResultClass cls = ResultClass::rclUnknown;
  bool aborted = false;   // ABORTED: the connection was cut, usually by the client
  bool timedOut = false;  // TIMEDOUT or TIMEOUT
};

// status: the HTTP status when the caller has it apart (the combined log);
// -1 takes the one after a "/" of code, if any.
ResultInfo ClassifyResultCode(std::string_view code, std::string_view method = {}, int status = -1);
inline ResultClass ClassifyResult(std::string_view code, std::string_view method = {}, int status = -1) {
  return ClassifyResultCode(code, method, status).cls;
}

// "hit", "miss", "denied", "tunnel", "error", "unknown".
const char* ResultClassName(ResultClass cls);
// The class of a name ResultClassName gives, letter case ignored.
bool ResultClassFromName(std::string_view name, ResultClass& out);

// The hierarchy code, with a TIMEOUT_ and a HIER_ prefix dropped, classed by
// where the request went:
//   direct   the origin server: DIRECT, NO_PARENT_DIRECT, CLOSEST_DIRECT,
//            SOURCE_FASTEST, NO_CACHE_DIGEST_DIRECT, ORIGINAL_DST (the
//            address the client asked for), PINNED (a connection kept for
//            the client's authentication), Squid 1's LOCAL_IP_DIRECT and
//            FIREWALL_IP_DIRECT.
//   parent   a parent cache: every ..._PARENT..., CARP, STANDBY_POOL (parents
//            take misses; siblings do not).
//   sibling  a sibling cache: SIBLING_HIT, CD_SIBLING_HIT, SIBLING_UDP_HIT_OBJ,
//            and CACHE_DIGEST_HIT (the old digest code, which a sibling must
//            have answered: it predicted a hit).
//   none     no other server: NONE (hits, denials, failures), NO_DIRECT_FAIL.
//   unknown  no code, or a text Squid does not write.
// Takes "HIER_DIRECT/10.0.0.1", "DIRECT", or the combined tail "TCP_HIT:HIER_NONE".
enum class HierarchyClass : uint8_t { hclUnknown, hclDirect, hclParent, hclSibling, hclNone };
inline constexpr int kHierarchyClassCount = 5;
HierarchyClass ClassifyHierarchy(std::string_view code);
// "direct", "parent", "sibling", "none", "unknown".
const char* HierarchyClassName(HierarchyClass cls);
bool HierarchyClassFromName(std::string_view name, HierarchyClass& out);

// HTTP status classes. Squid logs 000 when no status was sent (a failure
// before a response, a UDP query).
enum class StatusClass : uint8_t { sclOther, sclNone, scl1xx, scl2xx, scl3xx, scl4xx, scl5xx };
inline constexpr int kStatusClassCount = 7;
// 0 is sclNone; 100-599 their hundred; anything else (Squid's 6xx, a
// negative) sclOther.
StatusClass ClassifyStatus(int status);
// "other", "000", "1xx", "2xx", "3xx", "4xx", "5xx".
const char* StatusClassName(StatusClass cls);
bool StatusClassFromName(std::string_view name, StatusClass& out);
// The status of "TCP_MISS/200" (the digits after the last "/") or of "200":
// one to three digits; -1 when there are none or they are not digits.
int ParseStatus(std::string_view text);
