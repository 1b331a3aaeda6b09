/*
 * Runs the HTTP server on a thread of its own and passes API requests on to api_reply. The
 * constructor sets up the handlers, binds the port and only then starts the thread, so a port that
 * cannot be had is an exception to the caller. Each request first meets the guard, then its route
 * or the page's files. Handlers run on the library's threads and share the server's members, of
 * which only the live flag and the set of reported problems change while it serves. Built without
 * KS_WITH_VIEW, the constructor only throws.
 */
#include "view/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

// Only this file sees the HTTP library.
#ifdef KS_WITH_VIEW
#include <httplib.h>
#endif

#include "view/api.hpp"
#include "view/guard.hpp"

namespace fs = std::filesystem;

namespace ksrun {

std::string find_web_dir() {
  std::vector<fs::path> tried;
  std::error_code ec;
  // Named by the user: that folder or none.
  if (const char* env = std::getenv("KESTROM_WEB_DIR"); env && *env) {
    // An empty KESTROM_WEB_DIR counts as unset. Otherwise the runner's own path leads there:
    // /opt/k/bin/kestrom gives /opt/k/share/kestrom/web.
    tried.emplace_back(env);
  } else if (fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec) {
    tried.push_back(exe.parent_path().parent_path() / "share" / "kestrom" / "web");
  }
  for (const fs::path& d : tried) {
    // With `ec` given, a folder that is missing or unreadable counts as not found instead of
    // throwing.
    if (fs::is_regular_file(d / "index.html", ec)) return d.string();
  }
  return "";
}

std::string web_build_hint() {
  return "the inspector's page is not built: it needs npm (apt-get install nodejs npm, or "
         "scripts/install-deps.sh test), then `cmake --build build --target kestrom_web` (make "
         "build does it when npm is there); or point KESTROM_WEB_DIR at a folder that holds "
         "the built index.html";
}

#ifndef KS_WITH_VIEW

// Empty, but needed: the unique_ptr member can only be destroyed where Impl is a complete type.
struct ViewServer::Impl {};

ViewServer::ViewServer(const std::string& file, int, const std::string&, bool live, std::ostream&)
    : file_(file), live_(live) {
  throw ViewError(
      "this kestrom was built without the inspector's server: it needs libcpp-httplib-dev "
      "(scripts/install-deps.sh test installs it); then build again");
}

ViewServer::~ViewServer() = default;

#else

struct ViewServer::Impl {
  httplib::Server http;
  std::mutex said_mu;
  std::set<std::string> said;  // problems already told on the log
  std::ostream* log = nullptr;
  void say_once(const std::string& text) {
    // Requests are handled on several threads at once; the lock covers both the set and the write
    // to the log, so lines do not mix.
    std::lock_guard<std::mutex> lock(said_mu);
    if (said.insert(text).second) *log << "kestrom view: " << text << "\n" << std::flush;
  }
};

ViewServer::ViewServer(const std::string& file, int port, const std::string& web_dir, bool live,
                       std::ostream& log)
    : impl_(std::make_unique<Impl>()), file_(file), token_(random_token()), live_(live) {
  httplib::Server& http = impl_->http;
  impl_->log = &log;
  // SO_REUSEADDR alone: the library's default adds SO_REUSEPORT, with which
  // a second server of the same user would share a port that is taken
  // rather than be refused it.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Runs before any routing, so the page's files and the API are guarded alike. It reads `port_`
  // at request time, which is set further down but before the thread starts.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    RequestFacts facts{req.get_header_value("Host"), req.get_header_value("Origin"),
                       req.get_param_value("token"), req.get_header_value("X-Kestrom-Token"),
                       req.get_header_value("Cookie")};
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; style-src 'self' "
                   "'unsafe-inline'; connect-src 'self'; frame-ancestors 'none'");
    if (std::optional<std::string> why = refusal(facts, token_, port_)) {
      res.status = 403;
      res.set_content("refused: " + *why + "\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A query token that got this far has matched, since refusal() looks at it before the others.
    if (!facts.query_token.empty()) {
      // The page's later requests (its scripts, its API calls) carry it.
      res.set_header("Set-Cookie",
                     token_cookie(port_) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Registered before the general /api/ pattern, which would match "session" too: the library
  // takes the first route that fits.
  http.Get("/api/session", [this](const httplib::Request&, httplib::Response& res) {
    nlohmann::json j = {{"file", file_}, {"live", live_.load()}};
    res.set_header("Cache-Control", "no-store");
    res.set_content(j.dump(), "application/json");
  });
  http.Get(R"(/api/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    ApiQuery q;
    // A parameter given twice keeps its last value.
    for (const auto& [k, v] : req.params) q[k] = v;
    ApiReply reply = api_reply(file_, req.matches[1], q);
    // A 404 goes to the page alone. A 410 is also kept off the log while the run is live, as the
    // file may not be there yet; after run_ended() it is logged, once.
    if (reply.status >= 400 && reply.status != 404 && !(live_ && reply.status == 410)) {
      impl_->say_once(nlohmann::json::parse(reply.body).value("error", reply.body));
    }
    res.status = reply.status;
    res.set_header("Cache-Control", "no-store");
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(std::move(reply.body), reply.type.c_str());
  });
  if (!web_dir.empty()) http.set_mount_point("/", web_dir);
  // Browsers run a module script only when it comes with a JavaScript type, and the nosniff header
  // above rules out guessing.
  http.set_file_extension_and_mimetype_mapping("mjs", "text/javascript");
  bool bound = false;
  if (port == 0) {
    // The library returns the port it got, or a negative number on failure, so `port_` must be
    // read from here before address() can name it.
    port_ = http.bind_to_any_port("127.0.0.1");
    bound = port_ > 0;
  } else {
    port_ = port;
    bound = http.bind_to_port("127.0.0.1", port);
  }
  if (!bound) {
    throw ViewError("cannot listen on 127.0.0.1:" + std::to_string(port) +
                    (port == 0 ? "" : ": the port is taken, or not one this user may have") +
                    "; --port 0 picks a free one");
  }
  // The socket is already bound, so address() holds as soon as the constructor returns.
  thread_ = std::thread([this] { impl_->http.listen_after_bind(); });
}

ViewServer::~ViewServer() {
  // A stop before the listening thread is under way would leave it waiting
  // on the socket for good.
  for (int i = 0; i < 2000 && !impl_->http.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->http.stop();
  // The handlers use this object's members, so the thread must have ended before they are
  // destroyed.
  if (thread_.joinable()) thread_.join();
}

#endif

std::string ViewServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

}  // namespace ksrun
