// Logs and the console, and their C entry points.
#include "logs/logs.hpp"

#include <cstdarg>
#include <iostream>

namespace kestrom {

std::ostream& Logs::out() {
  return console_ ? *console_ : std::cout;
}

std::ostream& Logs::tout() {
  // Falls back to out() rather than std::cout, so redirecting the console moves the trace with it.
  return trace_out_ ? *trace_out_ : out();
}

void Logs::report(const std::string& msg) {
  messages_.push_back(msg);
  out() << "kestrom: " << msg << "\n";
}

void Logs::report_continued(const std::string& line) {
  // The stored line keeps its indent, whereas report() stores its text without the console prefix.
  messages_.push_back("  " + line);
  out() << "  " << line << "\n";
}

KsLog* Logs::create(int severity, const char* category, const char* subcategory, int max_entries) {
  auto log = std::make_unique<KsLog>();
  log->severity = severity;
  log->category = category ? category : "";
  log->subcategory = subcategory ? subcategory : "";
  log->max_entries = max_entries;
  handles_.push_back(std::move(log));
  // The log sits in its own heap block, so growth of handles_ leaves this pointer valid.
  return handles_.back().get();
}

}  // namespace kestrom
