/*
 * Writes the chosen runs as a pair of text files, one with parameters, scalars and statistics, the
 * other with the vectors' samples. export_sca_vec checks both names, has write_sca and write_vec
 * fill files under temporary names run by run, then moves them into place. Where rows belong to an
 * owner, as attributes and bins do, two queries sorted by the same id are read side by side, so
 * that each is read just once per run.
 */
#include "answers/omnetpp_text.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "answers/omnetpp_db.hpp"
#include "answers/omnetpp_layout.hpp"
#include "results/results.hpp"
#include "text/number_text.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;

// The rows of one table of the layout for one run.
class Rows {
 public:
  // The statement belongs to src's connection, so src must outlive this object. next must return
  // true before a column is read; columns count from 0 in the order of the table's query.
  Rows(const OmnetSource& src, const char* table, int64_t run) : st_(src.handle(), select(table)) {
    st_.bind(1, run);
  }
  bool next() { return st_.step(); }
  std::string text(int col) const { return st_.text_at(col); }
  std::string token(int col) const { return omnet_token(st_.text_at(col)); }
  // A number column; NULL stands for NaN, as SQLite stores it.
  std::string num(int col) const { return st_.null_at(col) ? "nan" : exact_text(st_.real_at(col)); }
  int64_t id(int col) const { return st_.int_at(col); }

 private:
  static const char* select(const char* table) {
    for (const OmnetTable& t : omnet_tables()) {
      if (std::string(t.name) == table) return t.select;
    }
    throw ResultError(std::string("no table ") + table);
  }
  Statement st_;
};

// The lines both files begin a run with.
void run_header(const OmnetSource& src, const OmnetSource::Run& run, std::ostream& os) {
  os << "run " << omnet_token(run.name) << '\n';
  for (Rows r(src, "runAttr", run.id); r.next();)
    os << "attr " << r.token(1) << ' ' << r.token(2) << '\n';
  for (Rows r(src, "runItervar", run.id); r.next();)
    os << "itervar " << r.token(1) << ' ' << r.token(2) << '\n';
  for (Rows r(src, "runConfig", run.id); r.next();)
    os << "config " << r.token(1) << ' ' << r.token(2) << '\n';
  os << '\n';
}

// Attribute rows (owner id, name, value) of the owner `id`, which come in
// owner order: advances `r` past them.
struct AttrCursor {
  Rows rows;
  bool more;
  AttrCursor(const OmnetSource& src, const char* table, int64_t run)
      : rows(src, table, run), more(rows.next()) {}
  // Owners must be asked for in ascending id. With rows of owners 3, 3 and 7, calls for 3, 5 and 7
  // write two lines, none and one.
  void write(int64_t id, std::ostream& os, const char* line = "attr ") {
    while (more && rows.id(0) < id) more = rows.next();
    while (more && rows.id(0) == id) {
      os << line << rows.token(1) << ' ' << rows.token(2) << '\n';
      more = rows.next();
    }
  }
};

void write_sca(const OmnetSource& src, const OmnetSource::Run& run, std::ostream& os) {
  run_header(src, run, os);
  for (Rows r(src, "parameter", run.id); r.next();)
    os << "par " << r.token(2) << ' ' << r.token(3) << ' ' << r.token(4) << '\n';
  AttrCursor scalar_attrs(src, "scalarAttr", run.id);
  for (Rows r(src, "scalar", run.id); r.next();) {
    os << "scalar " << r.token(2) << ' ' << r.token(3) << ' ' << r.num(4) << '\n';
    scalar_attrs.write(r.id(0), os);
  }
  AttrCursor stat_attrs(src, "statisticAttr", run.id);
  Rows bins(src, "histogramBin", run.id);
  // One bin is read ahead, so the first bin of the next statistic waits here for its turn.
  bool more_bins = bins.next();
  for (Rows r(src, "statistic", run.id); r.next();) {
    int64_t id = r.id(0);
    os << "statistic " << r.token(2) << ' ' << r.token(3) << '\n';
    os << "field count " << r.id(6) << '\n';
    // Columns 7 to 12 are in the order of kFields; with a count of 0 there is no mean or extreme
    // to give, so they are left out.
    if (r.id(6) > 0) {
      static const char* const kFields[] = {"mean", "stddev", "sum", "sqrsum", "min", "max"};
      for (int i = 0; i < 6; ++i) os << "field " << kFields[i] << ' ' << r.num(7 + i) << '\n';
    }
    stat_attrs.write(id, os);
    while (more_bins && bins.id(0) < id) more_bins = bins.next();
    while (more_bins && bins.id(0) == id) {
      os << "bin " << bins.num(1) << ' ' << bins.num(2) << '\n';
      more_bins = bins.next();
    }
  }
  os << '\n';
}

void write_vec(const OmnetSource& src, const ResultReader& reader, const OmnetSource::Run& run,
               std::ostream& os) {
  run_header(src, run, os);
  AttrCursor vector_attrs(src, "vectorAttr", run.id);
  for (Rows r(src, "vector", run.id); r.next();) {
    int64_t id = r.id(0);
    // Time and value: the samples carry no event number.
    os << "vector " << id << ' ' << r.token(2) << ' ' << r.token(3) << " TV\n";
    vector_attrs.write(id, os);
    const std::string head = std::to_string(id) + '\t';
    // The time goes to raw units and back so that it is rounded just as in the SQLite export;
    // vector 4 at 1.5 s starts its line with 4, a tab and 1.5.
    reader.samples(id, [&](double t, double v) {
      os << head << raw_time_text(raw_time(t, run.simtime_exp), run.simtime_exp) << '\t'
         << exact_text(v) << '\n';
    });
  }
  os << '\n';
}

std::string base_of(const std::string& out) {
  for (const char* ext : {".sca", ".vec"}) {
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ext) == 0)
      return out.substr(0, out.size() - 4);
  }
  return out;
}

}  // namespace

// An empty string, or one with a space, control character, quote or backslash, is quoted so that
// it stays one field on its line.
std::string omnet_token(const std::string& s) {
  bool plain = !s.empty();
  // Unsigned, so that the bytes of UTF-8 text from 0x80 up are not negative and taken for control
  // characters.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '\\' || c == 0x7f) plain = false;
  }
  if (plain) return s;
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      default:
        if (c < ' ' || c == 0x7f) {
          q += fmt::format("\\x{:02x}", c);
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + '"';
}

int export_sca_vec(const std::string& file, const std::string& out, const std::string& run,
                   std::ostream& err) {
  const std::string base = base_of(out);
  const std::string sca = base + ".sca", vec = base + ".vec";
  if (!result_file_there(file, err) || !output_allowed(file, sca, err) ||
      !output_allowed(file, vec, err)) {
    return kBadInput;
  }
  const std::string suffix = fmt::format(".partial-{}", getpid());
  // The error_code form does not throw when a removal fails, so the first error is the one
  // reported.
  auto remove_partials = [&] {
    std::error_code ec;
    std::filesystem::remove(sca + suffix, ec);
    std::filesystem::remove(vec + suffix, ec);
  };
  try {
    int64_t only = chosen_run(file, run);
    ResultReader reader(file);
    OmnetSource src(file, "");
    std::vector<OmnetSource::Run> runs = src.runs(only);
    // Both files are complete before either is renamed, so a failure while writing leaves earlier
    // ones as they were.
    for (const auto& [path, is_sca] : {std::pair{sca, true}, std::pair{vec, false}}) {
      std::ofstream os(path + suffix, std::ios::binary);
      if (!os) throw ResultError(path + ": cannot write");
      os << "version 3\n";
      for (const OmnetSource::Run& r : runs) {
        if (is_sca) {
          write_sca(src, r, os);
        } else {
          write_vec(src, reader, r, os);
        }
      }
      // Closing flushes what is still buffered, so a full disk shows in the check below.
      os.close();
      if (!os) throw ResultError(path + ": write failed");
    }
    std::filesystem::rename(sca + suffix, sca);
    std::filesystem::rename(vec + suffix, vec);
    return kOk;
  } catch (const std::exception& e) {
    remove_partials();
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace ksrun
