// The older kernel generation: its context globals, its calls, and a small
// thread-specific storage layer on POSIX threads for per-thread function
// stacks. Built into the older-generation kernel only.
#include "core/kernel.hpp"

#if KS_GEN_LEGACY

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
// Holds the globals through which older process code sees its context, and the calls it makes
// under their older names. set_legacy_context fills the context globals. Function stacks are per
// thread: Vos_Thread_Fstack_Attach finds or makes the calling thread's record through the key
// layer, which maps small key numbers to pthread keys. Many of the other calls pass straight to
// the list, memory and object calls of the kernel, while the sorted insert and the search are
// worked out here from the basic list calls.
KS_API void* SimI_Mod_State_Ptr = nullptr;
KS_API int SimI_Fsm_Transit_Counter = 0;
KS_API int SimI_Event_Mod_Trace = 0;
KS_API int SimI_Debug_Pro_Trace = 0;
KS_API int SimS_Anim_Active = 0;
KS_API int VosS_Debug_Tracing = 0;
KS_API void (*VosS_Debug_Tracing_Proc)(int) = nullptr;
KS_API const char* VosI_Package_String = "kestrom 90A";
KS_API const char* VosS_Fstack_Std_Err_String =
    "function stack depth differs from the depth recorded when the function was entered";
KS_API const char* VosS_Fstack_Abnml_Err_String = "function stack is corrupt";
KS_API int VosS_Mt_Multiple_Threads = 0;
KS_API VosT_Thread_Local_Data* VosS_Single_Thread_Local_Data_Ptr =
    &VosI_Globals.voss_single_thread_local_data;
KS_API VosT_Thread_Key VosS_Thread_Data_Key = 0;
}

namespace kestrom {

void set_legacy_context(void* record, int transit_limit, bool mod_trace, bool animation) {
  SimI_Mod_State_Ptr = record;
  SimI_Fsm_Transit_Counter = transit_limit;
  SimI_Event_Mod_Trace = mod_trace ? 1 : 0;
  // Cleared with each new context, so a value set elsewhere does not outlast this call.
  SimI_Debug_Pro_Trace = 0;
  SimS_Anim_Active = animation ? 1 : 0;
}

}  // namespace kestrom

namespace {

// Keys of the thread-specific storage layer, each backed by a pthread key.
// Key 0 is the function-stack key, VosS_Thread_Data_Key.
struct Keys {
  std::mutex lock;
  std::vector<pthread_key_t> keys;
  // Makes key 0 before anyone can look it up. It has no destructor, so a thread's end leaves the
  // record stored under it alone.
  Keys() {
    pthread_key_t k;
    pthread_key_create(&k, nullptr);
    keys.push_back(k);
  }
};
Keys& keys() {
  static Keys* k = new Keys;  // lives as long as the process and its threads
  return *k;
}

}  // namespace

using namespace kestrom;

extern "C" {

void* thr_getspecific(VosT_Thread_Key key) {
  Keys& k = keys();
  std::lock_guard<std::mutex> g(k.lock);
  // The lock guards the table; the value belongs to the calling thread. An unknown key gives null,
  // just as a key this thread has not set does.
  return key < k.keys.size() ? pthread_getspecific(k.keys[key]) : nullptr;
}

int thr_setspecific(VosT_Thread_Key key, void* value) {
  Keys& k = keys();
  std::lock_guard<std::mutex> g(k.lock);
  // Gives pthread's own result, 0 on success, or -1 for a key outside the table.
  return key < k.keys.size() ? pthread_setspecific(k.keys[key], value) : -1;
}

// Safe to repeat: a thread's first call makes its record, and later calls find it under the key
// and return before taking the lock.
VosT_Thread_Local_Data* Vos_Thread_Fstack_Attach(void) {
  auto* td = static_cast<VosT_Thread_Local_Data*>(thr_getspecific(VosS_Thread_Data_Key));
  if (td != nullptr) return td;
  static std::mutex lock;
  static int next_index = 1;  // 0 is the kernel's single-thread stack
  static VosT_Thread_Local_Data* all = nullptr;
  td = new VosT_Thread_Local_Data{};  // kept for the life of the process
  // Guards the index and the list, which all threads share. The first thread attached gets index
  // 1, the next 2, and the newest heads the list. thr_setspecific takes the key table's lock
  // inside this one, so code holding that lock must not call here.
  std::lock_guard<std::mutex> g(lock);
  td->thread_index = next_index++;
  td->thread_id = static_cast<unsigned long>(pthread_self());
  td->next = all;
  all = td;
  thr_setspecific(VosS_Thread_Data_Key, td);
  return td;
}

int Vos_Catmem_Register(const char* type_name, size_t size, void (*)(void*),
                        VosT_Obtype* type_out) {
  if (type_name == nullptr || type_out == nullptr) return -1;
  *type_out = Vos_Define_Object_Prstate(type_name, size);
  // A zero type counts as a failed definition. The function pointer passed in is not used.
  return *type_out ? 0 : -1;
}

VosT_Address Vos_Catmem_Alloc(VosT_Obtype type, int count) {
  if (count != 1) return nullptr;  // records come one at a time
  return Vos_Alloc_Object(type);
}

void Vos_Catmem_Dealloc(VosT_Address record) {
  Vos_Poolmem_Dealloc(record);
}

void Vos_Vnop(void*) {}

int Vos_Error_Print_Fstack_Size(int, const char* package, const char* text,
                                const char* function_name, int, int expected,
                                VosT_Thread_Local_Data* fstack, int) {
  Kernel& k = K();
  // The same count as Vos_Error_Fstack_Discrepancy_Detected keeps. An absent stack is shown as
  // depth -1, and the outcome code is only handed back to the caller.
  ++k.hooks.fstack_discrepancies;
  std::string msg = "error at " + k.where() + ": " + (package ? std::string(package) + ": " : "") +
                    (text ? text : "") + " (in " + (function_name ? function_name : "?") +
                    ", expected depth " + std::to_string(expected) + ", actual depth " +
                    std::to_string(fstack ? fstack->fstack_size : -1) + ")";
  k.logs.report(msg);
  return static_cast<int>(Outcome::kModelError);
}

// The frame ends the program: the runner's hook saves what was recorded.
void Vos_End_Program(int result) {
  Kernel& k = K();
  k.logs.out() << "kestrom: the frame ended the program (result " << result << ")\n";
  // Flushed before the hook runs, so the message is out even if the hook does not return.
  k.logs.out().flush();
  if (k.settings.end_program_hook) k.settings.end_program_hook();
  // The exit status is the same whatever the result, which appears only in the log. std::exit does
  // not unwind the stack, so callers' locals are not destroyed; what must be saved has to be saved
  // by the hook.
  std::exit(static_cast<int>(Outcome::kModelError));
}

int sim_pk_trace_active(Packet*) {
  // One setting for the whole run; the packet asked about makes no difference.
  return K().settings.trace_packets ? 1 : 0;
}

PrgT_List* prim_prg_list_create(void) {
  return prg_list_create();
}
int prim_prg_list_size(const PrgT_List* list) {
  return prg_list_size(list);
}
void* prim_prg_list_access(const PrgT_List* list, int pos) {
  return prg_list_access(list, pos);
}
void* prim_prg_list_remove(PrgT_List* list, int pos) {
  return prg_list_remove(list, pos);
}
void prim_prg_list_free(PrgT_List* list) {
  prg_list_free(list);
}

// The list must already be in the order of compare_proc, since the walk stops at the first element
// that orders after the new one. Into 1, 3, 3, 5 a new 3 goes at position 3, just before the 5.
void prim_prg_list_insert_sorted(PrgT_List* list, void* elem, PrgT_List_Compare_Proc compare_proc) {
  int n = prg_list_size(list);
  int pos = 0;
  // After every element that does not order after the new one: equal
  // elements keep their insertion order.
  while (pos < n && compare_proc(prg_list_access(list, pos), elem) <= 0) ++pos;
  prg_list_insert(list, elem, pos);
}

// Walks from the head and returns the first match, so the list need not be sorted. compare_proc
// gets the element first and the probe second, so the probe may be a bare key if the procedure
// expects one. A matching element may itself be null; only pos_out, -1 when nothing matched, tells
// the two apart.
void* prim_prg_list_elem_find(const PrgT_List* list, PrgT_List_Compare_Proc compare_proc,
                              const void* probe, int* pos_out) {
  int n = prg_list_size(list);
  for (int i = 0; i < n; ++i) {
    void* e = prg_list_access(list, i);
    if (compare_proc(e, probe) == 0) {
      if (pos_out) *pos_out = i;
      return e;
    }
  }
  if (pos_out) *pos_out = -1;
  return nullptr;
}

void* prim_prg_mem_alloc(size_t size) {
  return prg_mem_alloc(size);
}
void* prim_prg_mem_copy_create(const void* block, size_t size) {
  return prg_mem_copy_create(block, size);
}
void prim_prg_mem_free(void* block) {
  prg_mem_free(block);
}
Pmohandle prim_prg_pmo_define(const char* name, size_t size, int block_count) {
  return prg_pmo_define(name, size, block_count);
}
void* prim_prg_pmo_alloc(Pmohandle pmo) {
  return prg_pmo_alloc(pmo);
}
PrgT_List* prim_prg_str_decomp(const char* text, const char* separators) {
  return prg_str_decomp(text, separators);
}

}  // extern "C"

#endif  // KS_GEN_LEGACY
