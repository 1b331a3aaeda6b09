// Who may talk to the inspector's server: a request that carries the
// server's token and names the server itself as its Host (and, when it has
// one, as its Origin). The token keeps out other users and other pages of
// this machine; the Host and Origin checks keep out a page elsewhere that
// has a name of its own pointed at 127.0.0.1 (DNS rebinding) or that posts
// to the server from the user's browser.
#ifndef KESTROM_RUNNER_VIEW_GUARD_HPP
#define KESTROM_RUNNER_VIEW_GUARD_HPP

#include <optional>
#include <string>

namespace ksrun {

// 32 hex digits, 128 bits from the kernel's random source (getrandom);
// throws std::runtime_error when the kernel gives none.
std::string random_token();

// What a request brings that the guard looks at; an absent header is
// empty.
struct RequestFacts {
  std::string host;          // the Host header
  std::string origin;        // the Origin header
  std::string query_token;   // ?token=
  std::string header_token;  // X-Kestrom-Token
  std::string cookie;        // the Cookie header, whole
};

// The name of the cookie that carries the token of the server on `port`:
// one per port, so that two servers on one machine keep apart.
std::string token_cookie(int port);

// Why the request is refused, or nothing when it may go on. The token is
// compared in time independent of where the texts differ.
std::optional<std::string> refusal(const RequestFacts& r, const std::string& token, int port);

}  // namespace ksrun

#endif
