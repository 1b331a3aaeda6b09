// Logs and the console: the run's messages and fault records, the
// simulation log that models write under a category, and where console and
// trace output go.
#ifndef KESTROM_LOGS_HPP
#define KESTROM_LOGS_HPP

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kestrom/report.hpp"

struct KsLog {
  int severity;
  std::string category;
  std::string subcategory;
  int max_entries;
  int written = 0;
};

namespace kestrom {

class Logs {
 public:
  std::ostream& out();   // the console: std::cout unless set
  std::ostream& tout();  // trace output: the console unless set
  void set_console(std::ostream* o) { console_ = o; }
  void set_trace_output(std::ostream* o) { trace_out_ = o; }

  // A line of the run report, also printed on the console.
  void report(const std::string& msg);
  // A line of the run report that follows the one before it.
  void report_continued(const std::string& line);
  void record(Fault f) { faults_.push_back(std::move(f)); }
  void record(ModelMessage m) { model_messages_.push_back(std::move(m)); }

  KsLog* create(int severity, const char* category, const char* subcategory, int max_entries);
  void write(LogEntry entry) { entries_.push_back(std::move(entry)); }

  const std::vector<std::string>& messages() const { return messages_; }
  void add_message(std::string m) { messages_.push_back(std::move(m)); }
  const std::vector<Fault>& faults() const { return faults_; }
  const std::vector<ModelMessage>& model_messages() const { return model_messages_; }
  const std::vector<LogEntry>& entries() const { return entries_; }

 private:
  std::ostream* console_ = nullptr;
  std::ostream* trace_out_ = nullptr;
  std::vector<std::string> messages_;
  std::vector<Fault> faults_;
  std::vector<ModelMessage> model_messages_;
  std::vector<LogEntry> entries_;
  std::vector<std::unique_ptr<KsLog>> handles_;
};

}  // namespace kestrom

#endif  // KESTROM_LOGS_HPP
