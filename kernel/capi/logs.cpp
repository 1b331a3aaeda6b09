// The C entry points of logs: thin shims that find the current run and
// call into it.
#include <cstdarg>
#include <iostream>

#include "core/kernel.hpp"
#include "logs/logs.hpp"

using namespace kestrom;

namespace {

// Prints model messages and debug lines to the run's log stream, and records messages and log
// entries with their time and module. The context comes from the current kernel, not from the
// caller. The variadic calls hand their lines to one printer, which reads on until it meets a null
// pointer, so a caller must end its list with one.
void odb_print(const char* kind, const char* first, va_list ap) {
  Kernel& k = K();
  std::ostream& o = k.logs.out();
  o << "kestrom: " << kind << " from " << k.where() << ":\n";
  for (const char* l = first; l != nullptr; l = va_arg(ap, const char*)) o << "  " << l << "\n";
}

}  // namespace

extern "C" {

void prim_sim_message(const char* line1, const char* line2) {
  Kernel& k = K();
  k.logs.out() << "kestrom: message from " << k.where() << ":\n";
  if (line1) k.logs.out() << "  " << line1 << "\n";
  if (line2) k.logs.out() << "  " << line2 << "\n";
  ModelMessage m;
  m.time = k.now;
  if (Module* mod = k.current_module()) m.module = mod->name;
  m.attributes = k.attributes.invocation_reads();
  for (const char* l : {line1, line2}) {
    if (l) m.lines.emplace_back(l);
  }
  k.logs.record(std::move(m));
}

Log_Handle prim_prg_log_handle_create(int severity, const char* category, const char* subcategory,
                                      int max_entries) {
  return K().logs.create(severity, category, subcategory, max_entries);
}

void prim_prg_log_entry_write(Log_Handle log, const char* text) {
  Kernel& k = K();
  if (log == nullptr || text == nullptr) return;
  // A limit of 0 or less means no limit; with 3, the fourth entry is dropped without an error and
  // written stays at 3.
  if (log->max_entries > 0 && log->written >= log->max_entries) return;
  ++log->written;
  Module* m = k.current_module();
  k.logs.write(LogEntry{k.now, m ? m->name : std::string(), log->category, log->subcategory, text});
}

void prim_prg_odb_print_major(const char* line, ...) {
  va_list ap;
  va_start(ap, line);
  odb_print("note", line, ap);
  va_end(ap);
}

void prim_prg_odb_print_minor(const char* line, ...) {
  va_list ap;
  va_start(ap, line);
  odb_print("detail", line, ap);
  va_end(ap);
}

}  // extern "C"
