/*
 * Prints a run's packet journal as lines of text or writes it to a CSV or JSON file. Both commands
 * take the same path: journal_query() turns the option texts into a query, a JournalReader opens
 * the run, check() gets the query, and each() hands entries to a lambda that writes them one at a
 * time. Exceptions on the way end as a message on err and exit code 2. journal_value_text() gives
 * both commands their texts for field values.
 */
#include "answers/journal_list.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "answers/export.hpp"
#include "kestrom/basics.hpp"
#include "results/result_reader.hpp"
#include "text/number_text.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;

int64_t identity(const char* option, const std::string& text) {
  try {
    size_t used = 0;
    // stoll stops quietly at the first character it cannot use, so "12x" is caught by comparing
    // the count with the length. Text without digits, or a number out of range, makes it throw;
    // that is swallowed here and ends in the ConfigError below.
    long long v = std::stoll(text, &used, 10);
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  throw kestrom::ConfigError(std::string(option) + " \"" + text + "\": not a whole number");
}

// Seconds of simulated time, as the journal's entries give them.
double time_of(const char* option, const std::string& text) {
  char* end = nullptr;
  double t = std::strtod(text.c_str(), &end);
  // The end pointer shows trailing characters, as in "5s". NaN is refused because comparisons with
  // it are false, which would let it through the check of --to against --from.
  if (text.empty() || end != text.c_str() + text.size() || std::isnan(t)) {
    throw kestrom::ConfigError(std::string(option) + " \"" + text + "\": not a number of seconds");
  }
  return t;
}

std::string where_of(const JournalReader& j, const JournalEntry& e) {
  const std::string& place = j.place(e.place).name;
  // An entry without a module has a negative index, which must not be looked up; its place name is
  // returned even when empty.
  if (e.module < 0) return place;
  return place.empty() ? j.module_name(e.module) : place;
}

// Whether the run has a journal; says so when not.
bool there(const JournalReader& j, const JournalListOptions& o, const char* command,
           std::ostream& err) {
  if (j.present()) return true;
  err << "kestrom " << command << ": " << o.file
      << " holds no packet journal for this run (record one with kestrom run --journal, or a "
         "[journal] table)\n";
  return false;
}

}  // namespace

JournalQuery journal_query(const JournalListOptions& o) {
  JournalQuery q;
  int ids = 0;
  for (const auto& [opt, v] : {std::pair{"--imsi", &o.imsi}, std::pair{"--tlli", &o.tlli},
                               std::pair{"--ptmsi", &o.ptmsi}}) {
    if (!*v) continue;
    int64_t id = identity(opt, **v);
    // The first identity given sets the subscriber and a further one must agree: 5 and 5 pass, 5
    // and 6 throw.
    if (ids++ > 0 && q.subscriber != id) {
      throw kestrom::ConfigError("--imsi, --tlli and --ptmsi name one subscriber: give one");
    }
    q.subscriber = id;
  }
  q.modules = o.modules;
  q.formats = o.formats;
  q.packets = o.packets;
  if (o.from) q.from = time_of("--from", *o.from);
  if (o.to) q.to = time_of("--to", *o.to);
  // An option not given leaves the query's default bound in the comparison. Equal times pass.
  if (q.to < q.from) throw kestrom::ConfigError("--to comes before --from");
  return q;
}

std::string journal_value_text(const JournalField& f, const JournalValue& v) {
  if (!v.set) return "-";
  switch (f.kind) {
    case kestrom::FieldKind::kInteger:
      return std::to_string(v.integer);
    case kestrom::FieldKind::kPacket:
      return "pk " + std::to_string(v.integer);
    case kestrom::FieldKind::kStructure:
      // A structure leaves the switch and is shown as text or hex below.
      break;
  }
  // Text: printable up to a NUL, and nothing but NULs after it.
  size_t end = v.bytes.find('\0');
  // The bytes 61 62 00 00 count as text and give "ab" in quotes. With 61 62 00 63 something
  // follows the NUL, so the result is 0x61620063. An empty text or a missing NUL gives hex too.
  bool text = end != 0 && end != std::string::npos &&
              v.bytes.find_first_not_of('\0', end) == std::string::npos;
  for (size_t i = 0; text && i < end; ++i) {
    auto c = static_cast<unsigned char>(v.bytes[i]);
    text = c >= 0x20 && c < 0x7f;
  }
  if (text) return "\"" + v.bytes.substr(0, end) + "\"";
  std::string hex = "0x";
  for (unsigned char c : v.bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

nlohmann::json journal_entry_json(const JournalReader& j, const JournalEntry& e) {
  const JournalFormat& fm = j.format(e.format);
  nlohmann::json r = {{"event", e.event},
                      {"cause", e.cause},
                      {"time", e.time},
                      {"kind", kestrom::journal_kind_name(e.kind)},
                      {"module", j.module_name(e.module)},
                      {"place", j.place(e.place).name},
                      {"packet", e.packet},
                      {"parent", e.parent},
                      {"format", fm.name},
                      {"bits", e.bits}};
  nlohmann::json fields = nlohmann::json::object();
  // Stops at the shorter of the two lists, so a field without a value in the entry is left out,
  // unlike an unset one, which is null.
  for (size_t i = 0; i < fm.fields.size() && i < e.values.size(); ++i) {
    const JournalValue& v = e.values[i];
    if (!v.set) {
      fields[fm.fields[i].name] = nullptr;
    } else if (fm.fields[i].kind == kestrom::FieldKind::kStructure) {
      fields[fm.fields[i].name] = journal_value_text(fm.fields[i], v);
    } else {
      // A packet field comes out as the bare number, without the "pk " of the text form.
      fields[fm.fields[i].name] = v.integer;
    }
  }
  r["fields"] = std::move(fields);
  return r;
}

int journal_command(const JournalListOptions& o, std::ostream& out, std::ostream& err) {
  if (!result_file_there(o.file, err)) return kBadInput;
  try {
    // Built before the journal is opened, so a bad option is reported ahead of trouble with the
    // run.
    JournalQuery q = journal_query(o);
    JournalReader j(o.file, o.run);
    // A run without a journal is reported as bad input, not shown as an empty list.
    if (!there(j, o, "journal", err)) return kBadInput;
    j.check(q);
    j.each(q, [&](const JournalEntry& e) {
      // The widths are minimums: a longer place name pushes the rest of the line to the right and
      // is not cut.
      std::string line =
          fmt::format("{:>14.6f}  #{:<8} <#{:<8} {:<8} {:<28} pk {:<7}", e.time, e.event, e.cause,
                      kestrom::journal_kind_name(e.kind), where_of(j, e), e.packet);
      // Parent 0 means there is none to show.
      if (e.parent != 0) line += fmt::format(" (pk {})", e.parent);
      const JournalFormat& f = j.format(e.format);
      line += " " + (f.name.empty() ? std::string("(unformatted)") : f.name) + " " +
              std::to_string(e.bits) + " bits";
      for (size_t i = 0; i < f.fields.size() && i < e.values.size(); ++i) {
        line += " " + f.fields[i].name + "=" + journal_value_text(f.fields[i], e.values[i]);
      }
      out << line << "\n";
      // Tells each() whether the output still takes text.
      return static_cast<bool>(out);
    });
  } catch (const std::exception& e) {
    err << "kestrom journal: " << e.what() << "\n";
    return kBadInput;
  }
  return kOk;
}

int export_journal(const JournalListOptions& o, const std::string& out_path, std::ostream& err) {
  if (!result_file_there(o.file, err)) return kBadInput;
  auto ends = [&](const char* ext) {
    std::string e(ext);
    // The size test comes first so that the subtraction cannot wrap around. It also refuses a path
    // that is nothing but the extension, and the comparison is case-sensitive.
    return out_path.size() > e.size() &&
           out_path.compare(out_path.size() - e.size(), e.size(), e) == 0;
  };
  bool csv = ends(".csv"), json = ends(".json");
  if (!csv && !json) {
    err << "kestrom export: --journal writes CSV (OUT.csv) or JSON (OUT.json), not \"" << out_path
        << "\"\n";
    return kBadInput;
  }
  try {
    JournalQuery q = journal_query(o);
    JournalReader j(o.file, o.run);
    if (!there(j, o, "export", err)) return kBadInput;
    j.check(q);
    // Opening empties an existing file, so it waits until the options, the journal and the query
    // have passed.
    std::ofstream f(out_path, std::ios::binary);
    if (!f) {
      err << "kestrom export: cannot write " << out_path << "\n";
      return kBadInput;
    }
    if (csv) {
      f << "event,cause,time,kind,module,place,packet,parent,format,bits,fields\n";
    } else {
      f << "[";
    }
    // The JSON array is written piece by piece, so the journal need not be held as one value. The
    // comma goes before an entry, except the first, which leaves none trailing; with no entries
    // the file is still a valid empty array.
    bool first = true;
    j.each(q, [&](const JournalEntry& e) {
      const JournalFormat& fm = j.format(e.format);
      if (csv) {
        std::string fields;
        for (size_t i = 0; i < fm.fields.size() && i < e.values.size(); ++i) {
          if (!fields.empty()) fields += ";";
          // The fields share one CSV column, as in a=1;b=2, because formats differ in their
          // fields.
          fields += fm.fields[i].name + "=" + journal_value_text(fm.fields[i], e.values[i]);
        }
        // Names and the joined fields pass through csv_field(), while the numbers and the kind are
        // written bare.
        f << e.event << ',' << e.cause << ',' << exact_text(e.time) << ','
          << kestrom::journal_kind_name(e.kind) << ',' << csv_field(j.module_name(e.module)) << ','
          << csv_field(j.place(e.place).name) << ',' << e.packet << ',' << e.parent << ','
          << csv_field(fm.name) << ',' << e.bits << ',' << csv_field(fields) << '\n';
      } else {
        nlohmann::json r = journal_entry_json(j, e);
        f << (first ? "\n" : ",\n") << r.dump();
      }
      first = false;
      return static_cast<bool>(f);
    });
    if (json) f << "\n]\n";
    // A stream that has failed stays failed, so one test here also covers errors from the loop.
    if (!f) {
      err << "kestrom export: writing " << out_path << " failed\n";
      return kBadInput;
    }
  } catch (const std::exception& e) {
    err << "kestrom export: " << e.what() << "\n";
    return kBadInput;
  }
  return kOk;
}

}  // namespace ksrun
