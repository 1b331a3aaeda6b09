// The rows a run's writer puts in the file, through statements prepared
// once: a run of many modules writes hundreds of thousands of rows of
// some kinds, most at its start, and they go in many to a statement, in
// the order they came.
#ifndef KESTROM_RUNNER_WRITER_ROWS_HPP
#define KESTROM_RUNNER_WRITER_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrom/simulation.hpp"
#include "results/result_file.hpp"
#include "results/statement.hpp"

namespace ksrun {

class RowWriter {
 public:
  explicit RowWriter(Database& db) : db_(db) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // The run the rows belong to.
  void set_run(int64_t run_id) { run_id_ = run_id; }
  int64_t run_id() const { return run_id_; }

  // A statement of this text, prepared the first time.
  Statement& sql(const std::string& text);
  // The prepared statements go, before the file is closed or moved.
  void forget_statements();

  // Rows that wait to go in many to a statement. Attributes are (id,
  // name, value); the configuration has its order in place of an id;
  // statistics and vectors their module and name in place of an
  // attribute's name and value.
  enum Table { kStatistic, kVector, kStatisticAttr, kVectorAttr, kScalarAttr, kRunConfig };
  void attr(Table table, int64_t id, std::string_view name, std::string_view value);
  // The rows still waiting, into the file.
  void write_attrs();
  // Rows waiting, forgotten: rolled back with the rest.
  void drop_waiting();

  // A histogram bin, waiting with others; write_bins() puts them in.
  void bin(int64_t stat_id, double lower_edge, double count);
  size_t bins_waiting() const { return bins_.size(); }
  void write_bins();

  void bucket(int64_t stat_id, const kestrom::Bucket& b);
  // A scalar of the run (NaN: no value); its scalarId.
  int64_t scalar(const std::string& module, const std::string& name, double value);

 private:
  static constexpr size_t kTables = 6;
  struct AttrRow {
    int64_t id;
    std::string name;
    std::string value;
  };
  struct BinRow {
    int64_t id;
    double edge, value;
  };
  // Puts `count` rows in: many to a statement of `head` and `group`s, the
  // rest one by one; bind(st, p, i) binds row i from parameter p + 1 on.
  void insert(const std::string& head, const char* group, int columns, size_t count,
              Statement*& many, Statement*& one,
              const std::function<void(Statement&, int, size_t)>& bind);
  void write_attrs(Table table);

  Database& db_;
  int64_t run_id_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Statement>> prepared_;
  std::vector<AttrRow> attr_rows_[kTables];
  Statement* attr_many_[kTables] = {};
  Statement* attr_one_[kTables] = {};
  std::vector<BinRow> bins_;
  Statement* bins_many_ = nullptr;
  Statement* bins_one_ = nullptr;
};

}  // namespace ksrun

#endif
