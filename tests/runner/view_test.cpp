// The inspector's server side: who the guard lets in, the API's answers
// over a real run's file (windows and thinned samples against the reader's
// own, the network as the run had it, bad input as 4xx with words), and
// `kestrom view`'s refusals.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runner_fixture.hpp"
#include "view/api.hpp"
#include "view/guard.hpp"

namespace {

using namespace kstest;
using nlohmann::json;

// Works on plain request facts, with no server running: each case fixes the Host, Origin, token
// and cookie of one request and compares the guard's verdict with `allowed`.
TEST(ViewGuard, LetsInOnlyItsOwnTokenHostAndOrigin) {
  const std::string token = ksrun::random_token();
  // Asserted because the lines below rest on the length: `substr(1)` throws on an empty token, and
  // the prefix case cuts 31 of the 32 digits.
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 hex digits carry 128 bits, so two equal draws by chance are not a practical concern.
  EXPECT_NE(token, ksrun::random_token());
  // The cookie's name depends on the port. The case for 8001 uses this same token under the other
  // port's name and must be refused.
  const std::string cookie = ksrun::token_cookie(8000) + "=" + token;
  // Its first digit changed: a token that starts with 0 is one in sixteen.
  const std::string wrong = (token[0] == '0' ? "1" : "0") + token.substr(1);
  struct Case {
    const char* what;
    // In the order of the initialisers below: Host, Origin, the query's token, the header's token,
    // the cookies.
    ksrun::RequestFacts r;
    bool allowed;
  };
  // A refused row keeps the rest of its request acceptable, so the refusal rests on the part it
  // names. In the last row Host and token are right and only the origin's port, 9, differs from
  // 8000. The query token "x" beside a right cookie shows that a wrong token is not made good by
  // another one.
  const Case cases[] = {
      {"query token", {"127.0.0.1:8000", "", token, "", ""}, true},
      {"header token, localhost", {"localhost:8000", "", "", token, ""}, true},
      {"cookie among others", {"127.0.0.1:8000", "", "", "", "a=1; " + cookie + "; b=2"}, true},
      {"own origin", {"127.0.0.1:8000", "http://127.0.0.1:8000", token, "", ""}, true},
      {"no token", {"127.0.0.1:8000", "", "", "", ""}, false},
      {"wrong token", {"127.0.0.1:8000", "", wrong, "", ""}, false},
      {"a prefix of it", {"127.0.0.1:8000", "", token.substr(0, 31), "", ""}, false},
      {"a wrong query token beside a right cookie", {"127.0.0.1:8000", "", "x", "", cookie}, false},
      {"another port's cookie",
       {"127.0.0.1:8000", "", "", "", ksrun::token_cookie(8001) + "=" + token},
       false},
      {"a rebound name", {"evil.example:8000", "", token, "", ""}, false},
      {"another port", {"127.0.0.1:8001", "", token, "", ""}, false},
      {"no Host", {"", "", token, "", ""}, false},
      {"a foreign origin", {"127.0.0.1:8000", "http://evil.example", token, "", ""}, false},
      {"the origin of another port",
       {"127.0.0.1:8000", "http://127.0.0.1:9", token, "", ""},
       false},
  };
  for (const Case& c : cases) {
    // An empty optional means the request is let in; otherwise it holds the reason, which is
    // printed here on a mismatch but not compared.
    std::optional<std::string> why = ksrun::refusal(c.r, token, 8000);
    EXPECT_EQ(!why.has_value(), c.allowed) << c.what << (why ? ": " + *why : "");
  }
}

// The helpers call `api_reply` in this process on the file of one shared run, so these tests need
// neither a port nor a token. Tests that need other files write them beside it in `dir_`, and must
// leave `file_` itself as it is.
class ViewApi : public testing::Test {
 protected:
  // One run for the suite, in a folder of its own.
  static void SetUpTestSuite() {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which the teardown deletes whole.
    dir_ = fs::path(testing::TempDir()) / ("kestrom_ViewApi_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "default.db").string();
    // Two tests depend on these arguments: the duration must yield over 5000 samples of the queue
    // length statistic, and the `--set` value is looked for in the topology.
    Exec r = run_kestrom({"run", "--duration", "900", "--set",
                          "attach_src.Packet Size=constant (512)", "--out", file_, "--no-progress"},
                         dir_);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // A wrong status is recorded but does not stop the caller. Error replies are parsed too, as the
  // bad request cases need their "error" text; a reply of another type gives a null json.
  static json get(const std::string& name, const ksrun::ApiQuery& q = {}, int status = 200) {
    ksrun::ApiReply r = ksrun::api_reply(file_, name, q);
    EXPECT_EQ(r.status, status) << name << ": " << r.body;
    return r.type == "application/json" ? json::parse(r.body) : json();
  }
  static std::vector<std::pair<double, double>> samples(const ksrun::ApiQuery& q) {
    ksrun::ApiReply r = ksrun::api_reply(file_, "samples", q);
    EXPECT_EQ(r.status, 200) << r.body;
    // The body is binary, 16 bytes a sample: the time as an 8-byte double, then the value. 48
    // bytes make 3 pairs, the second starting at byte 16. `memcpy` is used because the string's
    // bytes need not be aligned for a double.
    std::vector<std::pair<double, double>> out(r.body.size() / 16);
    for (size_t i = 0; i < out.size(); ++i) {
      std::memcpy(&out[i].first, r.body.data() + 16 * i, 8);
      std::memcpy(&out[i].second, r.body.data() + 16 * i + 8, 8);
    }
    return out;
  }
  // Looks the id up by name, so the tests do not depend on how a run numbers its statistics.
  // `ADD_FAILURE` does not end the test, hence the -1 for a name not found.
  static int64_t stat_id(const std::string& name) {
    const json run = get("run");
    for (const json& s : run["statistics"]) {
      if (s["name"] == name) return s["id"];
    }
    ADD_FAILURE() << "no statistic " << name;
    return -1;
  }
  static inline fs::path dir_;
  static inline std::string file_;
};

TEST_F(ViewApi, SamplesByWindowAndThinnedKeepWhatTheReaderReads) {
  const int64_t id = stat_id("gb_data [ms_node -> sgsn_node] queue length (packets)");
  std::vector<std::pair<double, double>> all;
  // The reference series comes straight from the reader, past the API under test.
  ksrun::ResultReader(file_).samples(id, [&](double t, double v) { all.emplace_back(t, v); });
  // Also guards the indexes 1000 and 4000 used below for the window's ends.
  ASSERT_GT(all.size(), 5000u);
  const std::string sid = std::to_string(id);
  // Everything, unthinned.
  EXPECT_EQ(samples({{"stat", sid}, {"max", "1000000"}}), all);
  // A window: exactly the reader's samples within it, ends included.
  const double from = all[1000].first, to = all[4000].first;
  // Filtered by time, not cut out by index: samples sharing the time of either end belong to the
  // window too, even when they lie before index 1000 or after 4000.
  std::vector<std::pair<double, double>> in;
  for (const auto& s : all) {
    if (s.first >= from && s.first <= to) in.push_back(s);
  }
  // 17 significant digits bring any double back unchanged. With fewer, a bound could round past
  // its own sample and the window would lose an end.
  auto exact = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  EXPECT_EQ(samples({{"stat", sid}, {"from", exact(from)}, {"to", exact(to)}, {"max", "1000000"}}),
            in);
  // Thinned: no more than asked, in time order, from the file's samples,
  // with the first and last and the extremes kept.
  std::vector<std::pair<double, double>> thin = samples({{"stat", sid}, {"max", "400"}});
  ASSERT_LE(thin.size(), 400u);
  // The lower bound shows that thinning does not discard far more than asked, and makes `front()`
  // and `back()` valid below.
  ASSERT_GT(thin.size(), 100u);
  EXPECT_EQ(thin.front(), all.front());
  EXPECT_EQ(thin.back(), all.back());
  EXPECT_TRUE(
      std::is_sorted(thin.begin(), thin.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  // The search compares time, then value, exactly, so an averaged or interpolated point would
  // fail. It relies on `all` being in that order.
  for (const auto& s : thin) {
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), s)) << s.first;
  }
  // Compares values alone: if the peak occurs more than once, thinning may keep any one of them.
  auto by_value = [](auto& a, auto& b) { return a.second < b.second; };
  EXPECT_EQ(std::max_element(thin.begin(), thin.end(), by_value)->second,
            std::max_element(all.begin(), all.end(), by_value)->second);
  // The header gives the count before thinning, over 5000 here, while the body holds at most 400.
  ksrun::ApiReply r = ksrun::api_reply(file_, "samples", {{"stat", sid}, {"max", "400"}});
  EXPECT_EQ(r.headers["X-Kestrom-Samples"], std::to_string(all.size()));
}

TEST_F(ViewApi, TheNetworkAsTheRunHadIt) {
  json t = get("topology");
  EXPECT_EQ(t["layout"], "xy");
  EXPECT_EQ(t["nodes"].size(), 4u);
  EXPECT_EQ(t["modules"].size(), 10u);
  EXPECT_EQ(t["streams"].size(), 7u);
  EXPECT_EQ(t["links"].size(), 6u);
  // Stays null if no module matches; the checks below then fail on null values.
  json attach;
  for (const json& m : t["modules"]) {
    if (m["name"] == "attach_src") attach = m;
  }
  // After --set, not as the scenario wrote it.
  EXPECT_EQ(attach["attributes"]["Packet Size"], "constant (512)");
  EXPECT_EQ(attach["node"], "ms_node");
  EXPECT_FALSE(attach["stats"].empty());
  for (const json& l : t["links"]) EXPECT_FALSE(l["stats"].empty()) << l["name"];
  // Taken by its position among the links, so the name is checked before the rest is relied on.
  json gn = t["links"][3];
  EXPECT_EQ(gn["name"], "gn");
  EXPECT_EQ(gn["from"]["module"], "sgsn");
  EXPECT_EQ(gn["reverse"]["from"]["module"], "ggsn");
  // The setting is reported as the word "distance", not as a number of seconds.
  EXPECT_EQ(gn["settings"]["delay"], "distance");
}

TEST_F(ViewApi, BadRequestsAreSaidWithTheirReason) {
  struct Case {
    const char* name;
    ksrun::ApiQuery q;
    int status;
    const char* says;
  };
  // 404 is for an unknown part or statistic, 400 for a query that lacks something or has an
  // unusable value, 422 for a run the file does not hold. The rows naming stat 1 vary only the
  // other parameter.
  const Case cases[] = {
      {"nothing", {}, 404, "no such part of the API"},
      {"samples", {}, 400, "names no stat"},
      {"samples", {{"stat", "99999"}}, 404, "no statistic 99999"},
      {"samples", {{"stat", "1"}, {"from", "soon"}}, 400, "from \"soon\" is not a number"},
      {"samples", {{"stat", "1"}, {"max", "2"}}, 400, "max must be"},
      {"run", {{"run", "7"}}, 422, "7"},
      {"compare", {{"a", "iat=2"}, {"b", "iat=4"}}, 400, "no axis"},
  };
  for (const Case& c : cases) {
    json j = get(c.name, c.q, c.status);
    // A reply without "error" reads as an empty text, which contains none of the expected words.
    EXPECT_NE(j.value("error", "").find(c.says), std::string::npos) << c.name << ": " << j;
  }
  // A file that is not a result file, and one that went away.
  write_file(dir_ / "notes.db", "not a database");
  ksrun::ApiReply r = ksrun::api_reply((dir_ / "notes.db").string(), "run", {});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("notes.db"), std::string::npos) << r.body;
  // A missing file answers 410, apart from the 422 of a file that exists but cannot be read as
  // results.
  r = ksrun::api_reply((dir_ / "gone.db").string(), "runs", {});
  EXPECT_EQ(r.status, 410);
  EXPECT_NE(r.body.find("gone.db: the result file is gone"), std::string::npos) << r.body;
}

TEST_F(ViewApi, PacketsOnTheirWayFromTheJournal) {
  // Without a journal: said so, in the page's words.
  json none = get("flights", {{"from", "0"}, {"to", "10"}});
  EXPECT_EQ(none["present"], false);
  EXPECT_EQ(none["note"], "run with --journal to see messages");
  const std::string db = (dir_ / "journal.db").string();
  // A run of its own, as the shared one was made without `--journal`. Its 60 s reach past the
  // window of 20 to 40 asked for below.
  Exec r =
      run_kestrom({"run", "--journal", "--duration", "60", "--out", db, "--no-progress"}, dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  ksrun::ApiReply reply = ksrun::api_reply(db, "flights", {{"from", "20"}, {"to", "40"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  json f = json::parse(reply.body);
  ASSERT_GT(f["flights"].size(), 100u);
  size_t gmm_up = 0;
  // A flight is an array: start, end, an index into `places`, then the indexes of the sending and
  // receiving modules in `modules`.
  for (const json& x : f["flights"]) {
    const double t0 = x[0], t1 = x[1];
    EXPECT_LE(t0, t1);
    // The window is checked against the arrival. The start has no such bound, so a flight that
    // left at 19.9 and arrived at 20.1 passes.
    EXPECT_GE(t1, 20.0);
    EXPECT_LE(t1, 40.0);
    const std::string place = f["places"][x[2].get<size_t>()];
    const std::string from = f["modules"][x[3].get<size_t>()],
                      to = f["modules"][x[4].get<size_t>()];
    if (place == "link gb_gmm [ms_node -> sgsn_node]") {
      ++gmm_up;
      EXPECT_EQ(from, "ms");
      EXPECT_EQ(to, "sgsn");
      // Its transmission and its 10 ms of propagation.
      EXPECT_GT(t1 - t0, 0.01);
    }
  }
  // Without this, a changed place name would skip the checks inside the `if` and the test would
  // still pass.
  EXPECT_GT(gmm_up, 0u);
  // The journal's entries in a window, as export --journal writes them.
  reply = ksrun::api_reply(db, "journal", {{"from", "20"}, {"to", "21"}, {"limit", "5"}});
  json j = json::parse(reply.body);
  EXPECT_EQ(j["entries"].size(), 5u);
  // Five entries came back because of the limit, and `more` tells that the window holds others.
  EXPECT_EQ(j["more"], true);
  EXPECT_GE(j["entries"][0]["time"].get<double>(), 20.0);
  // A misspelt format is refused, and the message offers the right spelling.
  reply = ksrun::api_reply(db, "journal", {{"format", "attachRequst"}});
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("attachRequest"), std::string::npos) << reply.body;
}

#ifdef KS_WITH_VIEW
TEST_F(ViewApi, ViewRefusesWhatItCannotServe) {
  Scratch s;
  write_file(s / "web" / "index.html", "<html></html>");
  // The page must be present for the first two refusals, so that they are about the file and the
  // port. The last case points the variable at a folder without one.
  setenv("KESTROM_WEB_DIR", (s / "web").c_str(), 1);
  write_file(s / "notes.db", "not a database");
  Exec r = run_kestrom({"view", (s / "notes.db").string()}, s.dir());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("notes.db"), std::string::npos) << r.err;
  // A port another holds.
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so `bind` picks a free one and `getsockname` tells which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(sock, 1), 0);
  socklen_t len = sizeof a;
  getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  r = run_kestrom({"view", file_, "--port", port}, s.dir());
  // Closed only after the command has returned, so the port is held for as long as it tries.
  close(sock);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("127.0.0.1:" + port + ": the port is taken"), std::string::npos) << r.err;
  // No page built.
  setenv("KESTROM_WEB_DIR", (s / "nothing").c_str(), 1);
  r = run_kestrom({"view", file_}, s.dir());
  // Cleared before the checks, so later tests in this process do not inherit it.
  unsetenv("KESTROM_WEB_DIR");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("the inspector's page is not built"), std::string::npos) << r.err;
}
#endif

}  // namespace
