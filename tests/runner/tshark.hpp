// Debian's tshark, run on a capture file, its answers read as JSON or as
// tab-separated fields.
#ifndef KS_TESTS_RUNNER_TSHARK_HPP
#define KS_TESTS_RUNNER_TSHARK_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace kstest {

inline const char* tshark_exe() {
  return "/usr/bin/tshark";
}

// What a command printed on stdout (stderr dropped: tshark's "running as
// root" line), with `code` its exit status.
inline std::string run_output(const std::string& cmd, int* code = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  if (code != nullptr) *code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// One row per frame of the fields asked for, tab-separated; several
// values of a field in a frame are joined by ','.
inline std::vector<std::vector<std::string>> tshark_fields(const std::string& file,
                                                           const std::vector<std::string>& fields,
                                                           const std::string& filter = "") {
  std::string cmd = std::string(tshark_exe()) + " -r '" + file + "' -T fields -E separator=/t";
  for (const std::string& f : fields) cmd += " -e " + f;
  if (!filter.empty()) cmd += " -Y '" + filter + "'";
  int code = -1;
  std::string out = run_output(cmd, &code);
  EXPECT_EQ(code, 0) << cmd;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) {
      row.push_back(line.substr(at, tab - at));
    }
    row.push_back(line.substr(at));
    rows.push_back(row);
  }
  return rows;
}

inline nlohmann::json tshark_json(const std::string& file, const std::string& filter = "") {
  std::string cmd = std::string(tshark_exe()) + " -r '" + file + "' -T json";
  if (!filter.empty()) cmd += " -Y '" + filter + "'";
  std::string out = run_output(cmd);
  return nlohmann::json::parse(out.empty() ? "[]" : out);
}

// The test needs tshark; scripts/install-deps.sh installs it.
#define KS_REQUIRE_TSHARK()                        \
  ASSERT_EQ(access(kstest::tshark_exe(), X_OK), 0) \
      << "tshark is not installed: scripts/install-deps.sh installs the test packages"

}  // namespace kstest

#endif
