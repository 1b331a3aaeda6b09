/*
 * Makes the server's token and decides, for one request at a time, whether it may go on. The
 * checks run from the request's addressing (Host, then Origin) to the token, and the first that
 * fails gives the reason. Nothing is kept between calls: the caller brings the token and the port.
 */
#include "view/guard.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace ksrun {

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may give fewer bytes than asked for or be interrupted by a signal, so the loop goes
  // on from `got` until all 16 are there.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the kernel gave no random bytes for the page's token");
    got += static_cast<size_t>(n);
  }
  static const char* const kHex = "0123456789abcdef";
  std::string t;
  // High half first: byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
  for (unsigned char b : bytes) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

std::string token_cookie(int port) {
  return "kestrom_token_" + std::to_string(port);
}

namespace {

bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences gather in `diff` with no early exit, so the time taken does not tell how many
  // leading characters were right.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::string cookie_value(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    // In "a=1; b=2" the second round starts at 4, skips the blank to 5 and takes "b=2". When only
    // blanks are left, `begin` is npos, hence not below `end`, and the piece is passed over.
    size_t begin = header.find_first_not_of(' ', at);
    if (begin < end) {
      std::string pair = header.substr(begin, end - begin);
      size_t eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

std::optional<std::string> refusal(const RequestFacts& r, const std::string& token, int port) {
  const std::string p = std::to_string(port);
  if (r.host != "127.0.0.1:" + p && r.host != "localhost:" + p) {
    return "the request's Host (\"" + r.host + "\") is not this server's";
  }
  if (!r.origin.empty() && r.origin != "http://127.0.0.1:" + p &&
      r.origin != "http://localhost:" + p) {
    return "the request comes from another site (Origin \"" + r.origin + "\")";
  }
  // The first token that is present decides, the query's before the header's: a wrong one is
  // refused even when the cookie holds the right one.
  for (const std::string* t : {&r.query_token, &r.header_token}) {
    if (!t->empty()) {
      if (same_secret(*t, token)) return std::nullopt;
      return std::string("the request's token is not this server's");
    }
  }
  std::string c = cookie_value(r.cookie, token_cookie(port));
  if (!c.empty() && same_secret(c, token)) return std::nullopt;
  return std::string("the request carries no token: open the address that kestrom printed");
}

}  // namespace ksrun
