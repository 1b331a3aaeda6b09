// A run that outgrows its memory: past its limit, or refused memory by the
// system. Either ends it as a model error naming what grew, with every
// result recorded so far kept. Refused memory has a reserve freed first, so
// that the report and the run's end find room.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/budget.hpp"
#include "core/kernel.hpp"

namespace kestrom {

namespace {

std::string bytes_text(int64_t b) {
  char buf[64];
  const double v = static_cast<double>(b);
  if (v >= 1024.0 * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.2f GiB", v / (1024.0 * 1024 * 1024));
  } else if (v >= 1024.0 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", v / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(b));
  }
  return buf;
}

}  // namespace

namespace mem {

// Here rather than in memory/: the budget is the current run's.
void charge(size_t bytes) {
  Kernel* k = current_kernel();
  if (k == nullptr) return;
  Budget& b = k->memory.budget;
  b.used += static_cast<int64_t>(bytes);
  if (b.used > b.limit) [[unlikely]] {
    const int64_t limit = b.limit;
    b.limit = INT64_MAX;
    k->memory_limit_reached(limit);
  }
}

void refund(size_t bytes) {
  if (Kernel* k = current_kernel()) k->memory.budget.used -= static_cast<int64_t>(bytes);
}

}  // namespace mem

bool handling_bad_alloc() {
  std::exception_ptr e = std::current_exception();
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
  }
  return false;
}

void Kernel::keep_memory_reserve() {
  // Address space only: the pages are never touched, so it costs no memory
  // until a run that was refused memory frees it.
  constexpr size_t kReserve = size_t{32} << 20;
  memory_reserve_ = std::malloc(kReserve);
}

void Kernel::free_memory_reserve() noexcept {
  std::free(memory_reserve_);
  memory_reserve_ = nullptr;
}

std::string Kernel::memory_holders() const {
  // The packets alive by the module that made them.
  std::vector<uint64_t> made(modules.size() + 1, 0);
  uint64_t alive = 0;
  for (const KsPacket* p = packets.live(); p; p = p->live_next) {
    ++alive;
    ++made[p->creator >= 0 ? static_cast<size_t>(p->creator) : modules.size()];
  }
  size_t maker = 0;
  for (size_t i = 1; i < made.size(); ++i) {
    if (made[i] > made[maker]) maker = i;
  }
  // The longest queue: a module's input stream, a link's or a radio
  // transmitter's.
  std::string queue;
  size_t longest = 0;
  auto consider = [&](size_t n, auto&& name) {
    if (n > longest) {
      longest = n;
      queue = name();
    }
  };
  for (const Module& m : modules) {
    for (size_t i = 0; i < m.in.size(); ++i) {
      consider(m.in[i].size(), [&] {
        return "input stream " + std::to_string(i) + " of module \"" + m.name + "\"";
      });
    }
  }
  for (const auto& l : const_cast<Topology&>(topology).links()) {
    for (int d = 0; d < l->ndirs; ++d) {
      consider(l->dirs[d].queue.size(), [&] { return "link " + l->dirs[d].label; });
    }
  }
  for (const auto& c : const_cast<Radio&>(radio).channels()) {
    for (const auto& t : c->transmitters) {
      consider(t->queue.size(), [&] { return "radio transmitter " + t->label; });
    }
  }
  std::string text = std::to_string(alive) + " packets alive";
  if (alive > 0) {
    text += ", " + std::to_string(made[maker]) + " of them made by " +
            (maker < modules.size() ? "module \"" + modules[maker].name + "\"" : "the kernel");
  }
  if (longest > 0) {
    text += "; the longest queue: " + queue + ", " + std::to_string(longest) + " packets";
  }
  text += "; " + std::to_string(events.size()) + " events pending";
  return text;
}

void Kernel::memory_limit_reached(int64_t limit) {
  memory_outgrown = true;
  model_error("the run's memory passed its limit of " + bytes_text(limit) + " (" +
              bytes_text(memory.used()) +
              " in packets, memory blocks and queues): " + memory_holders());
}

void Kernel::out_of_memory() noexcept {
  free_memory_reserve();
  memory_outgrown = true;
  // Whatever the report below can do, the run ends as a model error.
  end_requested = true;
  outcome = Outcome::kModelError;
  if (out_of_memory_reported_) return;
  out_of_memory_reported_ = true;
  try {
    model_error("out of memory: the system refused an allocation with " +
                bytes_text(memory.used()) +
                " in packets, memory blocks and queues: " + memory_holders());
  } catch (...) {
    // The outcome stands without its text.
  }
}

}  // namespace kestrom
