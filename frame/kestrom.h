/*
 * Kestrom kernel services: the C interface that process models, pipeline
 * stages and the support kit call. Everything here has C linkage and an
 * unmangled name; the C++ conveniences live in kestrom.hpp.
 *
 * Models include this header (through kestrom.hpp or ks_frame.hpp) and
 * nothing from kernel/.
 */
#ifndef KESTROM_H
#define KESTROM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KS_API __attribute__((visibility("default")))

/* ---------------------------------------------------------------- types */

typedef int Boolean;
typedef int Compcode;
#define KSC_TRUE 1
#define KSC_FALSE 0
#define KSC_COMPCODE_SUCCESS 1
#define KSC_COMPCODE_FAILURE 0

typedef int64_t Objid;
#define KSC_OBJID_INVALID ((Objid)-1)

typedef struct KsPacket Packet;
typedef struct KsStatistic* Stathandle;
typedef struct KsDistribution Distribution;
typedef struct KsObtype* VosT_Obtype;
typedef void* VosT_Address;
typedef struct KsList PrgT_List;
typedef struct KsMapping PrgT_Mapping;
typedef struct KsPmo* Pmohandle;
typedef struct KsLog* Log_Handle;

/* A scheduled event. A zero-filled handle is never valid; a handle stays
 * safe to query after its event has run or been cancelled. */
typedef struct Evhandle {
  uint32_t slot;
  uint32_t generation;
} Evhandle;

/* Interrupt types. */
#define KSC_INTRPT_SELF 3
#define KSC_INTRPT_STRM 4
#define KSC_INTRPT_BEGSIM 8
#define KSC_INTRPT_ENDSIM 9

/* Statistic scopes for prim_stat_reg. */
#define KSC_STAT_LOCAL 0
#define KSC_STAT_GLOBAL 1

/* File-type codes for prg_tfile_name_list_get. */
#define KSC_TFILE_PACKET_FORMAT 63
#define KSC_TFILE_DISTRIBUTION 18

/* List positions. */
#define PRGC_LISTPOS_HEAD 0
#define PRGC_LISTPOS_TAIL (-1)

/* Procedures attached to structure fields of packets. */
typedef void* (*KsT_Struct_Copy_Proc)(const void* block, size_t size);
typedef void (*KsT_Struct_Free_Proc)(void* block);

/* ------------------------------------------------- function stack (frame) */

#define VOSC_FSTACK_SLOTS 1024

typedef struct VosT_Fstack_Static_Info {
  uint64_t _ks_num_calls;
  const char* _ks_func_name;
} VosT_Fstack_Static_Info;

struct VosT_Fstack_Local_Info;

typedef struct VosT_Thread_Local_Data {
  struct VosT_Fstack_Local_Info* fstack[VOSC_FSTACK_SLOTS];
  int fstack_size;
  int thread_index;
  unsigned long thread_id;
  struct VosT_Thread_Local_Data* next;
} VosT_Thread_Local_Data;

/* One call record, on the caller's stack. In C++ it also pushes itself in
 * its constructor and pops in its destructor (class form). */
typedef struct VosT_Fstack_Local_Info {
  uint64_t _ks_current_call_number;
  VosT_Fstack_Static_Info* _ks_static_info_ptr;
  unsigned _ks_last_line_passed;
  int _ks_current_fstack_size;
  VosT_Thread_Local_Data* thread_data_ptr;
  /* 0 in a plain function, whose _ks_last_line_passed stays the line it was
   * entered at. In a model's state machine, the source line of the table row
   * of the current block; _ks_last_line_passed then counts from 1 there. */
  unsigned _ks_block_origin;
#ifdef __cplusplus
  VosT_Fstack_Local_Info() : thread_data_ptr(nullptr) {}
  inline VosT_Fstack_Local_Info(VosT_Fstack_Static_Info& info, unsigned line);
  inline ~VosT_Fstack_Local_Info();
  VosT_Fstack_Local_Info(const VosT_Fstack_Local_Info&) = delete;
  VosT_Fstack_Local_Info& operator=(const VosT_Fstack_Local_Info&) = delete;
#endif
} VosT_Fstack_Local_Info;

/* The kernel context of the invocation in progress, read by the frame. */
typedef struct VosT_Globals {
  void* sim_mod_state_ptr;     /* state record of the process being invoked */
  int sim_fsm_transit_counter; /* state entries left in this invocation */
  int sim_event_mod_trace;     /* module trace switch */
  int sim_debug_pro_trace;     /* process trace switch */
  int sim_invocation_abort;    /* set by the kernel to cut an invocation short */
  int sims_anim_active;        /* animation */
  int vose_function_profiling; /* profiling hooks on */
  int voss_debug_tracing;      /* function-block debug hook on */
  void (*voss_debug_tracing_proc)(int entering);
  VosT_Thread_Local_Data voss_single_thread_local_data;
} VosT_Globals;

KS_API extern VosT_Globals VosI_Globals;
KS_API extern int SimE_Debug;
KS_API extern int SimI_Debug_Global_Trace;

/* The release marker. A model library references it so that it binds only
 * to a kernel of this release. */
KS_API void This_File_Was_Compiled_With_Kestrom_Release_12_0(void);

/* ------------------------------------------------------------- packets */

KS_API Packet* prim_pk_create(int64_t size_bits);
KS_API Packet* prim_pk_create_fmt(const char* format_name);
KS_API Packet* prim_pk_copy(Packet* pk);
KS_API void prim_pk_destroy(Packet* pk);
KS_API Packet* prim_pk_get(int instrm);
KS_API void prim_pk_send(Packet* pk, int outstrm);

KS_API Compcode prim_pk_nfd_set_int(Packet* pk, const char* field, int64_t value);
KS_API Compcode prim_pk_nfd_set_struct(Packet* pk, const char* field, void* block,
                                       KsT_Struct_Copy_Proc copy_proc,
                                       KsT_Struct_Free_Proc free_proc, size_t size);
KS_API Compcode prim_pk_nfd_set_pkt(Packet* pk, const char* field, Packet* carried);
KS_API Compcode prim_pk_nfd_get_int32(Packet* pk, const char* field, int32_t* value);
KS_API Compcode prim_pk_nfd_get_int64(Packet* pk, const char* field, int64_t* value);
KS_API Compcode prim_pk_nfd_get_pkt(Packet* pk, const char* field, Packet** carried);
KS_API Compcode prim_pk_nfd_access(Packet* pk, const char* field, void** block);
KS_API Boolean prim_pk_nfd_is_set(Packet* pk, const char* field);
KS_API int64_t prim_pk_total_size_get(Packet* pk);
KS_API Compcode prim_pk_total_size_set(Packet* pk, int64_t size_bits);
KS_API double prim_pk_creation_time_get(Packet* pk);
KS_API const char* prim_pk_format_get(Packet* pk); /* "" when unformatted */

/* ---------------------------------------------------------- interrupts */

KS_API int prim_intrpt_type(void);
KS_API int prim_intrpt_strm(void);
KS_API int prim_intrpt_code(void);
KS_API Evhandle prim_intrpt_schedule_self(double time, int code);
KS_API Boolean prim_ev_valid(Evhandle evh);
KS_API Compcode prim_ev_cancel(Evhandle evh);

/* ---------------------------------------------------------- statistics */

KS_API Stathandle prim_stat_reg(const char* name, int index, int scope);
KS_API void prim_stat_write(Stathandle stat, double value);

/* ---------------------------------------------------------- attributes */

KS_API Objid prim_id_self(void);
KS_API Compcode prim_ima_obj_attr_get_int32(Objid obj, const char* name, int32_t* value);
KS_API Compcode prim_ima_obj_attr_get_int64(Objid obj, const char* name, int64_t* value);
KS_API Compcode prim_ima_obj_attr_get_dbl(Objid obj, const char* name, double* value);
KS_API Compcode prim_ima_obj_attr_get_str(Objid obj, const char* name, char* buf, size_t cap);
KS_API Compcode prim_ima_obj_attr_set_int64(Objid obj, const char* name, int64_t value);
KS_API Compcode prim_ima_obj_attr_set_dbl(Objid obj, const char* name, double value);
KS_API Compcode prim_ima_obj_attr_set_str(Objid obj, const char* name, const char* value);
KS_API Boolean prim_ima_sim_attr_exists(const char* name);
KS_API Compcode prim_ima_sim_attr_get_int32(const char* name, int32_t* value);
KS_API Compcode prim_ima_sim_attr_get_int64(const char* name, int64_t* value);
KS_API Compcode prim_ima_sim_attr_get_dbl(const char* name, double* value);
KS_API Compcode prim_ima_sim_attr_get_str(const char* name, char* buf, size_t cap);
KS_API Objid prim_topo_parent(Objid obj);
/* The index-th object of type code obj_type associated with obj in the given
 * direction (0 in, 1 out), or KSC_OBJID_INVALID. */
KS_API Objid prim_topo_assoc(Objid obj, int direction, int obj_type, int index);

/* Object type codes used by link topology. */
#define KSC_OBJTYPE_NODE 1
#define KSC_OBJTYPE_MODULE 2
#define KSC_OBJTYPE_LINK 16
#define KSC_OBJTYPE_TRANSMITTER 17
#define KSC_OBJTYPE_RECEIVER 18
#define KSC_OBJTYPE_CHANNEL 19
#define KSC_OBJTYPE_RADIO 20

/* ---------------------------------------------------- transmission data */

/* Per-packet values that link pipeline stages exchange, by index. */
#define KSC_TD_MAX_INDEX 63
KS_API int64_t prim_td_get_int(Packet* pk, int index);
KS_API double prim_td_get_dbl(Packet* pk, int index);
KS_API void prim_td_set_int(Packet* pk, int index, int64_t value);
KS_API void prim_td_set_dbl(Packet* pk, int index, double value);
KS_API Boolean prim_td_is_set(Packet* pk, int index);

/* ------------------------------------------------------------ time, run */

KS_API double prim_sim_time(void);
/* Differs for every simulation set up in this process: process-wide caches
 * of models compare it to notice a new simulation. */
KS_API uint64_t prim_sim_run_id(void);
KS_API void prim_sim_end(const char* line1, const char* line2, const char* line3,
                         const char* line4);
KS_API void prim_sim_message(const char* line1, const char* line2);

/* ------------------------------------------------------- distributions */

/* A built-in distribution by name with up to two arguments; null when the
 * name is unknown or the arguments are invalid for it. */
KS_API Distribution* prim_dist_load(const char* name, double arg0, double arg1);
KS_API double prim_dist_outcome(Distribution* dist);
/* A uniform outcome in [0, limit). */
KS_API double prim_dist_uniform(double limit);
KS_API void prim_dist_unload(Distribution* dist);

/* -------------------------------------------------------------- memory */

KS_API void* prg_mem_alloc(size_t size);
KS_API void prg_mem_free(void* block);
KS_API void* prg_mem_copy_create(const void* block, size_t size);
KS_API Pmohandle prg_pmo_define(const char* name, size_t size, int block_count);
KS_API void* prg_pmo_alloc(Pmohandle pmo);
/* The pool's objects are meant to live across runs (a cache shared by the
 * whole process): the leak report lists them as kept, not as leaks. */
KS_API void prg_pmo_keep_for_process(Pmohandle pmo);
KS_API VosT_Obtype Vos_Define_Object_Prstate(const char* type_name, size_t size);
KS_API VosT_Address Vos_Alloc_Object(VosT_Obtype obtype);
KS_API void Vos_Poolmem_Dealloc(VosT_Address record);

/* --------------------------------------------- lists, mappings, text, files */

KS_API PrgT_List* prg_list_create(void);
KS_API int prg_list_size(const PrgT_List* list);
KS_API void* prg_list_access(const PrgT_List* list, int pos);
KS_API void prg_list_insert(PrgT_List* list, void* elem, int pos);
KS_API void* prg_list_remove(PrgT_List* list, int pos);
/* Frees every element with prg_mem_free and empties the list; the list
 * itself is then released with prg_mem_free. */
KS_API void prg_list_free(PrgT_List* list);

/* An ordered mapping of values. kov_proc gives a value's key; lessthan_proc
 * orders two keys. Values are not owned by the mapping. */
typedef const void* (*PrgT_Mapping_Kov_Proc)(const void* value);
typedef int (*PrgT_Mapping_Lessthan_Proc)(const void* key1, const void* key2);
KS_API PrgT_Mapping* prg_mapping_create(PrgT_Mapping_Kov_Proc kov_proc,
                                        PrgT_Mapping_Lessthan_Proc lessthan_proc, int flags);
KS_API Compcode prg_mapping_value_add(PrgT_Mapping* map, void* value);
KS_API void* prg_mapping_value_get(const PrgT_Mapping* map, const void* key);
KS_API void* prg_mapping_key_remove(PrgT_Mapping* map, const void* key);
KS_API int prg_mapping_size(const PrgT_Mapping* map);
KS_API void prg_mapping_destroy(PrgT_Mapping* map);

/* Cuts text at any of the separator characters; empty pieces are dropped.
 * Each piece is a prg_mem block. */
KS_API PrgT_List* prg_str_decomp(const char* text, const char* separators);
KS_API const char* prg_string_const(const char* text);
KS_API void prg_string_posix_locale_begin(void);
KS_API void prg_string_posix_locale_end(void);
KS_API PrgT_List* prg_tfile_name_list_get(int file_type);
KS_API PrgT_List* prim_prg_gdf_read(const char* name);
/* For a list from prim_prg_gdf_read: the file it came from, and the file
 * line number (from 1) of its index-th text; "" and -1 for other lists. */
KS_API const char* prim_prg_gdf_path(const PrgT_List* list);
KS_API int prim_prg_gdf_line(const PrgT_List* list, int index);

/* ------------------------------------------------------- logs, console */

KS_API Log_Handle prim_prg_log_handle_create(int severity, const char* category,
                                             const char* subcategory, int max_entries);
KS_API void prim_prg_log_entry_write(Log_Handle log, const char* text);
/* Lines up to a null pointer. */
KS_API void prim_prg_odb_print_major(const char* line, ...) __attribute__((sentinel));
KS_API void prim_prg_odb_print_minor(const char* line, ...) __attribute__((sentinel));

/* ----------------------------------------------------------- geography */

typedef int PrgT_Geocentric_Reference;
#define PrgC_Geocentric_Right_Sphere 0
#define PrgC_Geocentric_Left_Sphere 1
#define PrgC_Geocentric_Ellipsoid 2
KS_API double prg_geo_earth_polar_radius(void);
KS_API PrgT_Geocentric_Reference prg_geo_geocentric_reference_get(void);

/* --------------------------------------------------------- frame hooks */

KS_API void sim_trace_fsm(int entering, const char* model_name);
KS_API void sim_trace_section(const char* text);
KS_API void sim_trace_print(const char* text, const char* text2, int flags);
KS_API int sim_ev_trace_inhibited(void);
KS_API void sim_obj_aapb_pr_state_update(const char* state_name, int forced, int entering);
KS_API void sim_odb_gui_pr_state_change_notify(void);
KS_API void sim_odb_gui_pr_transition_notify(const char* transition_name);
KS_API void sim_pro_err_livelock(void);
KS_API void sim_pro_err_transit(const char* state_name, int num_true_conditions);
KS_API void Vos_Error_Fstack_Discrepancy_Detected(int expected, int actual,
                                                  VosT_Thread_Local_Data* fstack);
KS_API int Vos_Error_Print(int severity, const char* package, const char* text, const char* text2,
                           int flags);

typedef struct KsProfFun* VosT_Prof_Handle;
typedef struct VosT_Prof_Record {
  double start_time;
  void* reserved;
} VosT_Prof_Record;
KS_API VosT_Prof_Handle Vos_Prof_Fun_Register(const char* function_name, int flags);
KS_API void Vos_Prof_Fun_Enter(VosT_Prof_Handle fun, VosT_Prof_Record* record);
KS_API void Vos_Prof_Fun_Exit(VosT_Prof_Handle fun, VosT_Prof_Record* record, double end_time,
                              int flags);
KS_API double Vos_Precision_Timing_Value_Get(void);

/* ------------------------------------------- the older kernel generation */

/* Models built for the older generation (KS_LEGACY=1) bind to a kernel
 * built the same way; these exist only there. */
KS_API void This_File_Was_Compiled_With_Kestrom_Release_90A(void);

KS_API extern void* SimI_Mod_State_Ptr;
KS_API extern int SimI_Fsm_Transit_Counter;
KS_API extern int SimI_Event_Mod_Trace;
KS_API extern int SimI_Debug_Pro_Trace;
KS_API extern int SimS_Anim_Active;
KS_API extern int VosS_Debug_Tracing;
KS_API extern void (*VosS_Debug_Tracing_Proc)(int entering);
KS_API extern const char* VosI_Package_String;
KS_API extern const char* VosS_Fstack_Std_Err_String;
KS_API extern const char* VosS_Fstack_Abnml_Err_String;
KS_API extern int VosS_Mt_Multiple_Threads;
KS_API extern VosT_Thread_Local_Data* VosS_Single_Thread_Local_Data_Ptr;

/* Thread-specific storage: one function stack per thread when the kernel
 * runs several threads. */
typedef unsigned int VosT_Thread_Key;
KS_API extern VosT_Thread_Key VosS_Thread_Data_Key;
KS_API void* thr_getspecific(VosT_Thread_Key key);
KS_API int thr_setspecific(VosT_Thread_Key key, void* value);
/* Gives the calling thread a function stack of its own (once) and returns
 * it; used when VosS_Mt_Multiple_Threads is set. */
KS_API VosT_Thread_Local_Data* Vos_Thread_Fstack_Attach(void);

KS_API int Vos_Catmem_Register(const char* type_name, size_t size, void (*init_proc)(void*),
                               VosT_Obtype* type_out);
KS_API VosT_Address Vos_Catmem_Alloc(VosT_Obtype type, int count);
KS_API void Vos_Catmem_Dealloc(VosT_Address record);
KS_API void Vos_Vnop(void*);
KS_API int Vos_Error_Print_Fstack_Size(int severity, const char* package, const char* text,
                                       const char* function_name, int flags, int expected,
                                       VosT_Thread_Local_Data* fstack, int flags2);
KS_API void Vos_End_Program(int result);
KS_API int sim_pk_trace_active(Packet* pk);

KS_API PrgT_List* prim_prg_list_create(void);
KS_API int prim_prg_list_size(const PrgT_List* list);
KS_API void* prim_prg_list_access(const PrgT_List* list, int pos);
KS_API void* prim_prg_list_remove(PrgT_List* list, int pos);
KS_API void prim_prg_list_free(PrgT_List* list);
/* Sorted lists: compare_proc gives -1, 0 or +1. */
typedef int (*PrgT_List_Compare_Proc)(const void* a, const void* b);
KS_API void prim_prg_list_insert_sorted(PrgT_List* list, void* elem,
                                        PrgT_List_Compare_Proc compare_proc);
KS_API void* prim_prg_list_elem_find(const PrgT_List* list, PrgT_List_Compare_Proc compare_proc,
                                     const void* probe, int* pos_out);
KS_API void* prim_prg_mem_alloc(size_t size);
KS_API void* prim_prg_mem_copy_create(const void* block, size_t size);
KS_API void prim_prg_mem_free(void* block);
KS_API Pmohandle prim_prg_pmo_define(const char* name, size_t size, int block_count);
KS_API void* prim_prg_pmo_alloc(Pmohandle pmo);
KS_API PrgT_List* prim_prg_str_decomp(const char* text, const char* separators);

#define KSC_TFILE_PACKET_FORMAT_90A 12
#define KSC_TFILE_DISTRIBUTION_90A 14

#ifdef __cplusplus
} /* extern "C" */

/* ---------------------------------- function-stack push and pop, inline */

/* The function stack of the running thread. The older generation keeps one
 * per thread when the kernel runs several; the current one always uses the
 * kernel's single-thread stack. */
#if defined(KS_LEGACY) && KS_LEGACY
inline VosT_Thread_Local_Data* ks_fstack_current() {
  return VosS_Mt_Multiple_Threads
             ? static_cast<VosT_Thread_Local_Data*>(thr_getspecific(VosS_Thread_Data_Key))
             : VosS_Single_Thread_Local_Data_Ptr;
}
#else
inline VosT_Thread_Local_Data* ks_fstack_current() {
  return &VosI_Globals.voss_single_thread_local_data;
}
#endif

/* Push: step 1 of the function-stack convention. */
inline void ks_fstack_push(VosT_Fstack_Local_Info* rec, VosT_Fstack_Static_Info* info,
                           unsigned line) {
  VosT_Thread_Local_Data* td = ks_fstack_current();
  td->fstack[static_cast<unsigned>(td->fstack_size) % VOSC_FSTACK_SLOTS] = rec;
  rec->_ks_current_fstack_size = ++td->fstack_size;
  rec->_ks_static_info_ptr = info;
  rec->_ks_current_call_number = ++info->_ks_num_calls;
  rec->_ks_last_line_passed = line;
  rec->thread_data_ptr = td;
  rec->_ks_block_origin = 0;
}

/* Pop: step 3. Clears thread_data_ptr so that a later destructor is a no-op.
 * The current generation reports a discrepancy and carries on; the older
 * one reports it and ends the program. */
inline void ks_fstack_pop(VosT_Fstack_Local_Info* rec) {
  VosT_Thread_Local_Data* td = rec->thread_data_ptr;
  if (td == nullptr) return;
  if (td->fstack_size != rec->_ks_current_fstack_size) {
#if defined(KS_LEGACY) && KS_LEGACY
    int expected = rec->_ks_current_fstack_size;
    int result;
    if (expected < td->fstack_size) {
      const VosT_Fstack_Local_Info* slot = td->fstack[(expected - 1) % VOSC_FSTACK_SLOTS];
      result =
          Vos_Error_Print_Fstack_Size(1, VosI_Package_String, VosS_Fstack_Std_Err_String,
                                      slot->_ks_static_info_ptr->_ks_func_name, 0, expected, td, 0);
    } else {
      result = Vos_Error_Print(1, VosI_Package_String, VosS_Fstack_Abnml_Err_String, nullptr, 0);
    }
    Vos_End_Program(result);
#else
    Vos_Error_Fstack_Discrepancy_Detected(rec->_ks_current_fstack_size, td->fstack_size, td);
#endif
  }
  --td->fstack_size;
  rec->thread_data_ptr = nullptr;
}

inline VosT_Fstack_Local_Info::VosT_Fstack_Local_Info(VosT_Fstack_Static_Info& info,
                                                      unsigned line) {
  ks_fstack_push(this, &info, line);
}
inline VosT_Fstack_Local_Info::~VosT_Fstack_Local_Info() {
  ks_fstack_pop(this);
}

#endif /* __cplusplus */

#endif /* KESTROM_H */
