/*
 * Rows become SQLite inserts here, through prepared statements that are kept and found by their
 * text. Attribute-like rows and histogram bins first gather in vectors; insert() then sends them
 * 64 to a statement and the remainder singly, while buckets and scalars go in at once. A table's
 * attribute rows go in when its 64th arrives or when write_attrs() runs, and bins when
 * write_bins() does, so the caller must flush before it commits or updates those rows.
 */
#include "results/writer_rows.hpp"

#include <cmath>

namespace ksrun {

namespace {

// Rows of one kind that go in with one statement, where many come together.
constexpr size_t kManyRows = 64;

}  // namespace

// The references handed out stay good as the map grows, since each statement sits behind its own
// pointer; they end with forget_statements().
Statement& RowWriter::sql(const std::string& text) {
  std::unique_ptr<Statement>& st = prepared_[text];
  if (!st) st = std::make_unique<Statement>(db_.handle(), text.c_str());
  return *st;
}

// The cached pointers lead into prepared_, so they are nulled with it: a stale one would make the
// next insert() run a destroyed statement.
void RowWriter::forget_statements() {
  for (Statement*& st : attr_one_) st = nullptr;
  for (Statement*& st : attr_many_) st = nullptr;
  bins_many_ = bins_one_ = nullptr;
  prepared_.clear();
}

// For 130 rows, `many` runs twice, for rows 0 to 127, and `one` runs for 128 and 129. Each is
// prepared when first needed, so a kind that never has 64 rows at once never builds the long text.
void RowWriter::insert(const std::string& head, const char* group, int columns, size_t count,
                       Statement*& many, Statement*& one,
                       const std::function<void(Statement&, int, size_t)>& bind) {
  size_t i = 0;
  if (count >= kManyRows) {
    if (many == nullptr) {
      std::string text = head;
      for (size_t k = 0; k < kManyRows; ++k) text += std::string(k == 0 ? "" : ", ") + group;
      many = &sql(text);
    }
    for (; i + kManyRows <= count; i += kManyRows) {
      // With 3 columns, k = 5 gives p = 15, so that row binds parameters 16 to 18.
      for (size_t k = 0; k < kManyRows; ++k) bind(*many, static_cast<int>(columns * k), i + k);
      many->run();
    }
  }
  if (i < count) {
    if (one == nullptr) one = &sql(head + group);
    for (; i < count; ++i) {
      bind(*one, 0, i);
      one->run();
    }
  }
}

// Order holds within a table, not between tables: attributes fill up faster than statistics, so
// some may go in before the row they describe.
void RowWriter::attr(Table table, int64_t id, std::string_view name, std::string_view value) {
  std::vector<AttrRow>& rows = attr_rows_[table];
  rows.push_back(AttrRow{id, std::string(name), std::string(value)});
  if (rows.size() >= kManyRows) write_attrs(table);
}

void RowWriter::write_attrs() {
  for (size_t t = 0; t < kTables; ++t) write_attrs(static_cast<Table>(t));
}

void RowWriter::drop_waiting() {
  for (auto& rows : attr_rows_) rows.clear();
}

void RowWriter::write_attrs(Table table) {
  // Both arrays are indexed by Table and must follow the enum's order.
  static const char* const kInsert[] = {
      "INSERT INTO statistic (statId, runId, moduleName, statName) VALUES ",
      "INSERT INTO vector (vectorId, runId, moduleName, vectorName, vectorCount) VALUES ",
      "INSERT OR REPLACE INTO statisticAttr (statId, attrName, attrValue) VALUES ",
      "INSERT OR REPLACE INTO vectorAttr (vectorId, attrName, attrValue) VALUES ",
      "INSERT OR REPLACE INTO scalarAttr (scalarId, attrName, attrValue) VALUES ",
      "INSERT INTO runConfig (runId, configKey, configValue, configOrder) VALUES ",
  };
  static const char* const kGroup[] = {"(?, ?, ?, ?)", "(?, ?, ?, ?, 0)", "(?, ?, ?)",
                                       "(?, ?, ?)",    "(?, ?, ?)",       "(?, ?, ?, ?)"};
  // Counts the parameters of a group, not its values: a vector's fifth value is a literal 0.
  const int cols = table == kStatistic || table == kVector || table == kRunConfig ? 4 : 3;
  std::vector<AttrRow>& rows = attr_rows_[table];
  insert(kInsert[table], kGroup[table], cols, rows.size(), attr_many_[table], attr_one_[table],
         [&](Statement& st, int p, size_t i) {
           const AttrRow& r = rows[i];
           if (table == kRunConfig) {
             st.bind(p + 1, run_id_)
                 .bind_kept(p + 2, r.name)
                 .bind_kept(p + 3, r.value)
                 .bind(p + 4, r.id);
           } else if (table == kStatistic || table == kVector) {
             st.bind(p + 1, r.id)
                 .bind(p + 2, run_id_)
                 .bind_kept(p + 3, r.name)
                 .bind_kept(p + 4, r.value);
           } else {
             st.bind(p + 1, r.id).bind_kept(p + 2, r.name).bind_kept(p + 3, r.value);
           }
         });
  // Reached only if every insert went through; after an exception the rows are still waiting, and
  // drop_waiting() clears them.
  rows.clear();
}

void RowWriter::bin(int64_t stat_id, double lower_edge, double count) {
  bins_.push_back({stat_id, lower_edge, count});
}

// Nothing here limits how many bins gather; the caller watches bins_waiting(). The insert names no
// columns, so the values must match the table's own column order.
void RowWriter::write_bins() {
  insert("INSERT INTO histogramBin VALUES ", "(?, ?, ?)", 3, bins_.size(), bins_many_, bins_one_,
         [&](Statement& st, int p, size_t i) {
           const BinRow& b = bins_[i];
           st.bind(p + 1, b.id).bind(p + 2, b.edge).bind(p + 3, b.value);
         });
  bins_.clear();
}

void RowWriter::bucket(int64_t stat_id, const kestrom::Bucket& b) {
  sql("INSERT INTO bucket VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind(1, stat_id)
      .bind(2, b.start)
      .bind(3, static_cast<int64_t>(b.count))
      .bind(4, b.sum)
      .bind(5, b.min)
      .bind(6, b.max)
      .bind(7, b.last)
      .run();
}

// Not gathered like the attributes, because the caller needs the new scalarId at once to attach
// attributes to it.
int64_t RowWriter::scalar(const std::string& module, const std::string& name, double value) {
  Statement& st =
      sql("INSERT INTO scalar (runId, moduleName, scalarName, scalarValue) VALUES (?, ?, ?, ?)");
  st.bind(1, run_id_).bind_kept(2, module).bind_kept(3, name);
  if (std::isnan(value)) {
    st.bind_null(4);
  } else {
    st.bind(4, value);
  }
  st.run();
  // Must come before any other insert on this connection, which would change the last row's id.
  return db_.last_row();
}

}  // namespace ksrun
