/*
 * Parses the JSON text built into the program once, on first use, and serves both the limits and
 * the message texts from that one parsed table. Callers get the limits by reference, while each
 * message is built anew from its template and the caller's arguments.
 */
#include "results/reader_checks.hpp"

#include <map>
#include <nlohmann/json.hpp>

namespace ksrun {

// python/kestrom_results/kestrom_checks.json, as it was when the build was configured.
extern const char* const kReaderChecksText;

namespace {

struct Table {
  ReaderChecks checks;
  std::map<std::string, std::string> messages;
};

const Table& table() {
  // A local static is initialised once even when threads race here. A missing key or wrong type
  // throws out of the first call, and the next call parses again.
  static const Table t = [] {
    Table out;
    nlohmann::json j = nlohmann::json::parse(kReaderChecksText);
    out.checks.chunk_samples = j.at("limits").at("chunk_samples").get<size_t>();
    out.checks.trusted_times = j.at("limits").at("trusted_times").get<size_t>();
    // The JSON object keeps its keys sorted, so the tables come in name order, not in the order of
    // the text.
    for (const auto& [name, columns] : j.at("tables").items()) {
      out.checks.tables.emplace_back(name, columns.get<std::vector<std::string>>());
    }
    out.checks.oldest_layout = j.at("limits").at("oldest_layout").get<size_t>();
    out.checks.newest_layout = j.at("limits").at("newest_layout").get<size_t>();
    out.checks.unchecked_outcomes = j.at("unchecked_outcomes").get<std::vector<std::string>>();
    for (const auto& [name, n] : j.at("numbers").items()) {
      out.checks.numbers[name] =
          ReaderChecks::Numbers{n.at("row").get<std::string>(), n.at("nulls").get<bool>(),
                                n.at("columns").get<std::vector<std::string>>()};
    }
    for (const auto& [key, text] : j.at("messages").items()) {
      out.messages[key] = text.get<std::string>();
    }
    return out;
  }();
  return t;
}

}  // namespace

const ReaderChecks& reader_checks() {
  return table().checks;
}

std::string check_message(const char* key,
                          std::initializer_list<std::pair<const char*, std::string>> args) {
  const auto& messages = table().messages;
  auto it = messages.find(key);
  // An unknown key comes back as the message itself.
  if (it == messages.end()) return key;
  // Each {name} in turn, left to right, as Python's str.format fills them.
  const std::string& text = it->second;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t open = text.find('{', i), close = std::string::npos;
    if (open != std::string::npos) close = text.find('}', open);
    // True both when no brace is left and when one is never closed; the rest is then copied as it
    // stands.
    if (close == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    std::string name = text.substr(open + 1, close - open - 1);
    // A name without an argument leaves nothing in its place.
    for (const auto& [n, v] : args) {
      if (name == n) out += v;
    }
    // In "a {path} b", open is 2 and close 7, so the scan resumes at 8. Values put in are not
    // scanned, so braces in a path stay as they are.
    i = close + 1;
  }
  return out;
}

}  // namespace ksrun
