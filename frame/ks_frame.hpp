// The process-model frame: one executor for every model, driven by the
// model's table of states and transitions (ks_fsm.hpp), plus the macros
// that export the six life-cycle functions in the plain or the class form.
//
// A model source defines its state record with KS_STATE_HEADER(MODEL) as the
// first line, its executives and conditions as small functions over the
// record, a ks::Fsm table, a ks::SvarTable, and ends with
// KS_PROCESS_MODEL(MODEL, fsm, svars, description). The description (a
// ks::Description beside the state table, ks_declare.hpp) is optional: it
// says what the model is, the attributes it reads and its streams, which
// the kernel checks a scenario against before time 0 and `kestrom models`
// prints. The build chooses the form per model with KS_CLASS_FORM (0 plain,
// 1 class) and the profiling hooks with KS_PROFILING.
#ifndef KS_FRAME_HPP
#define KS_FRAME_HPP

#include <array>
#include <cstddef>
#include <new>

#include "ks_declare.hpp"
#include "ks_fsm.hpp"
#include "ks_function.hpp"
#include "ks_generation.h"

// The # operator takes its operand as written, without expanding it, so used directly this turns a
// macro's name into text, not its value.
#define KS_STR2(x) #x
// The extra level lets x expand before KS_STR2 quotes it. With a macro LEVEL defined as 7,
// KS_STR(LEVEL) gives "7", while KS_STR2(LEVEL) gives "LEVEL". Folding the two macros into one
// would lose the expansion.
#define KS_STR(x) KS_STR2(x)

// Every model references the release marker of the kernel it was built for.
#define KS_RELEASE_REFS \
  [[gnu::used]] static void (*const Refs_Release_Specific_Funcs[])(void) = {&KS_GEN_RELEASE_MARKER};
// Builds one string literal by placing literals side by side, so KS_GEN_FRAME_RELEASE has to
// expand to a string literal as well; a number or a variable there would not compile. The blanks
// between a closing quote and the macro name after it matter: without them C++ reads the name as a
// literal suffix and does not expand it. __DATE__ and __TIME__ belong to the compilation of the
// model source, so rebuilding an unchanged model can change the text. For a model called router it
// starts with "Kestrom process model router, frame release ".
#define KS_BUILD_ID_TEXT(MODEL)                                                               \
  "Kestrom process model " #MODEL ", frame release " KS_GEN_FRAME_RELEASE ", built " __DATE__ \
  " " __TIME__

// The three frame fields, and in the class form the class's members.
#if KS_LEGACY
#define KS_STATE_HEADER(MODEL) int _ks_current_block;
#elif KS_CLASS_FORM
// The members are only declared here and KS_PROCESS_MODEL defines them, so both macros must get
// the same name, and the type must be called MODEL_state for the constructors to parse. The
// default constructor has to stay defaulted in this place: new MODEL_state() in _alloc then zeroes
// the fields before it constructs them, which a constructor with a body would stop. operator new
// and operator delete route that expression, and the delete in _terminate, to the kernel's
// storage. Deleting the copies also leaves the class without a move. obtype is static, so one
// object type serves all instances of the model.
#define KS_STATE_HEADER(MODEL)                             \
  int _ks_gui_state_tracing;                               \
  int _ks_current_block;                                   \
  const char* _ks_current_state;                           \
  MODEL##_state() = default;                               \
  ~MODEL##_state();                                        \
  MODEL##_state(const MODEL##_state&) = delete;            \
  MODEL##_state& operator=(const MODEL##_state&) = delete; \
  void MODEL();                                            \
  void _ks_##MODEL##_diag();                               \
  static void* operator new(size_t size);                  \
  static void operator delete(void* ptr);                  \
  static VosT_Obtype obtype;
#else
// The same three fields in the same order as the class form, but without member functions. The
// plain frame works on raw storage: _alloc casts what Vos_Alloc_Object returns and sets only
// _ks_current_block and _ks_current_state, and _terminate gives the storage back without a
// destructor. No constructor runs for the model's own fields either, so they should be plain data
// such as numbers and pointers; a std::string here would be used unbuilt. What a field must hold
// at the start, and what it owns at the end, is for the model's executives to set and release.
#define KS_STATE_HEADER(MODEL) \
  int _ks_gui_state_tracing;   \
  int _ks_current_block;       \
  const char* _ks_current_state;
#endif

// The state-variable lookup, exported as FN with the signature text
// PREFIX "_svar (gen_ptr, var_name, var_p_ptr)".
#define KS_SVAR_FUNCTION(FN, PREFIX, SVARS)                                          \
  extern "C" KS_API void FN(void* gen_ptr, const char* var_name, void** var_p_ptr) { \
    KS_FUNCTION(PREFIX "_svar (gen_ptr, var_name, var_p_ptr)");                      \
    ::ks::svar_lookup(SVARS, gen_ptr, var_name, var_p_ptr);                          \
  }

// The declaration of a process model (ks_declare.h), after its functions:
// its description (a pointer, or null), then the functions.
#define KS_DECLARE_PROCESS_MODEL(MODEL, DESCRIBED, ...)                                           \
  static const KsProcessModelFunctions KS_DECL_CAT(_ks_model_functions_, MODEL) = {__VA_ARGS__};  \
  KS_DECLARATION(KS_DECL_PROCESS_MODEL, #MODEL, model, &KS_DECL_CAT(_ks_model_functions_, MODEL), \
                 DESCRIBED)

// Pieces shared by the plain and the legacy frame.
#define KS_EXPORTED_BUILD_ID(MODEL)                           \
  extern "C" KS_API const std::array<char, 512> MODEL##_pr_c; \
  const std::array<char, 512> MODEL##_pr_c = ::ks::build_id(KS_BUILD_ID_TEXT(MODEL));
// Runs one invocation of the model. The scope is opened first and closes when the function
// returns, so the record it lends to run() stays valid for the whole run. info and prof are
// static, one pair per model shared by its instances; what differs between instances lies in the
// record from current_record(). That pointer is used without a null check, so a record must exist
// before the kernel calls this. __LINE__ gives a line of the KS_PROCESS_MODEL use in the model
// source, not one in this header. Nothing is caught here, unlike in the class form.
#define KS_ENTRY_FUNCTION(MODEL, FSM)                                \
  extern "C" KS_API void MODEL(void) {                               \
    static VosT_Fstack_Static_Info info = {0, #MODEL " ()"};         \
    static ::ks::ProfSite prof;                                      \
    ::ks::FnScope scope(info, __LINE__, &prof);                      \
    auto* rec = static_cast<MODEL##_state*>(::ks::current_record()); \
    if (::ks::tracing_active()) ::ks::trace_invocation(#MODEL);      \
    (FSM).run(*rec, scope.record());                                 \
  }

#if KS_LEGACY

// Here _init does two jobs, registering the memory category and allocating the record. The static
// type keeps the category, so the first instance registers it and later ones only allocate. The
// results are easily confused: _init returns -1 for success and 0 for failure, while -1 from
// Vos_Catmem_Register means failure. *gen_state_pptr is cleared first, so a rejected table or a
// failed registration leaves the caller a null record. _terminate frees the storage without
// running a destructor. In the declaration the two nulls fill the init and alloc slots and _init
// goes last, as legacy_init, following the order of KsProcessModelFunctions.
#define KS_PROCESS_MODEL(MODEL, FSM, SVARS, ...)                                                \
  KS_RELEASE_REFS                                                                               \
  KS_EXPORTED_BUILD_ID(MODEL)                                                                   \
  KS_ENTRY_FUNCTION(MODEL, FSM)                                                                 \
  extern "C" KS_API int MODEL##_init(void** gen_state_pptr) {                                   \
    KS_FUNCTION(#MODEL "_init (gen_state_pptr)");                                               \
    *gen_state_pptr = nullptr;                                                                  \
    if (!::ks::table_accepted(FSM)) return 0;                                                   \
    static VosT_Obtype type = nullptr;                                                          \
    if (type == nullptr && Vos_Catmem_Register("proc state vars (" #MODEL ")",                  \
                                               sizeof(MODEL##_state), Vos_Vnop, &type) == -1) { \
      return 0;                                                                                 \
    }                                                                                           \
    auto* rec = static_cast<MODEL##_state*>(Vos_Catmem_Alloc(type, 1));                         \
    *gen_state_pptr = rec;                                                                      \
    if (rec == nullptr) return 0;                                                               \
    rec->_ks_current_block = (FSM).initial_block();                                             \
    return -1;                                                                                  \
  }                                                                                             \
  KS_SVAR_FUNCTION(MODEL##_svar, #MODEL, SVARS)                                                 \
  extern "C" KS_API void MODEL##_diag(void) {                                                   \
    KS_FUNCTION(#MODEL "_diag (void)");                                                         \
  }                                                                                             \
  extern "C" KS_API void MODEL##_terminate(void) {                                              \
    KS_FUNCTION(#MODEL "_terminate (void)");                                                    \
    Vos_Catmem_Dealloc(SimI_Mod_State_Ptr);                                                     \
  }                                                                                             \
  KS_DECLARE_PROCESS_MODEL(MODEL, ::ks::described(__VA_ARGS__), &MODEL, nullptr, nullptr,       \
                           &MODEL##_svar, &MODEL##_diag, &MODEL##_terminate, &MODEL##_init)

#elif KS_CLASS_FORM

// _init must come first: it stores the object type in obtype, and _alloc ignores its own arguments
// and draws on that. When the kernel has no storage, operator new throws, since an ordinary
// operator new may not return null, and _alloc turns the bad_alloc back into a null result. Other
// exceptions from field constructors are not caught there. The catch (...) in MODEL() keeps a
// model's exceptions from reaching the caller of the C entry point, and reports them while the
// scope is still open. The entry point needs a current record; _diag tests for null, and the
// delete in _terminate accepts it.
#define KS_PROCESS_MODEL(MODEL, FSM, SVARS, ...)                                             \
  KS_RELEASE_REFS                                                                            \
  [[gnu::used]] static const std::array<char, 512> MODEL##_pr_cpp =                          \
      ::ks::build_id(KS_BUILD_ID_TEXT(MODEL));                                               \
  VosT_Obtype MODEL##_state::obtype = nullptr;                                               \
  void* MODEL##_state::operator new(size_t) {                                                \
    KS_FUNCTION(#MODEL "_state::operator new (size)");                                       \
    void* rec = Vos_Alloc_Object(MODEL##_state::obtype);                                     \
    if (rec == nullptr) throw std::bad_alloc();                                              \
    return rec;                                                                              \
  }                                                                                          \
  void MODEL##_state::operator delete(void* ptr) {                                           \
    KS_FUNCTION(#MODEL "_state::operator delete (ptr)");                                     \
    Vos_Poolmem_Dealloc(ptr);                                                                \
  }                                                                                          \
  MODEL##_state::~MODEL##_state() {                                                          \
    KS_FUNCTION(#MODEL "_state::~" #MODEL "_state ()");                                      \
  }                                                                                          \
  void MODEL##_state::MODEL() {                                                              \
    static VosT_Fstack_Static_Info info = {0, #MODEL "_state::" #MODEL " ()"};               \
    static ::ks::ProfSite prof;                                                              \
    ::ks::FnScope scope(info, __LINE__, &prof);                                              \
    try {                                                                                    \
      if (::ks::tracing_active()) ::ks::trace_invocation(#MODEL);                            \
      (FSM).run(*this, scope.record());                                                      \
    } catch (...) {                                                                          \
      Vos_Error_Print(1, nullptr, "Unhandled C++ exception in process model (" #MODEL ")",   \
                      nullptr, 0);                                                           \
    }                                                                                        \
  }                                                                                          \
  void MODEL##_state::_ks_##MODEL##_diag() {                                                 \
    KS_FUNCTION(#MODEL "_state::_ks_" #MODEL "_diag ()");                                    \
  }                                                                                          \
  extern "C" KS_API void MODEL(void) {                                                       \
    KS_FUNCTION(#MODEL " ()");                                                               \
    static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr)->MODEL();                    \
  }                                                                                          \
  extern "C" KS_API VosT_Obtype _ks_##MODEL##_init(int* init_block_ptr) {                    \
    KS_FUNCTION("_ks_" #MODEL "_init (init_block_ptr)");                                     \
    *init_block_ptr = 0;                                                                     \
    if (!::ks::table_accepted(FSM)) return MODEL##_state::obtype = nullptr;                  \
    MODEL##_state::obtype =                                                                  \
        Vos_Define_Object_Prstate("proc state vars (" #MODEL ")", sizeof(MODEL##_state));    \
    *init_block_ptr = (FSM).initial_block();                                                 \
    return MODEL##_state::obtype;                                                            \
  }                                                                                          \
  extern "C" KS_API VosT_Address _ks_##MODEL##_alloc(VosT_Obtype, int) {                     \
    KS_FUNCTION("_ks_" #MODEL "_alloc (obtype)");                                            \
    try {                                                                                    \
      /* Value-initialised: every field starts at 0, whatever the storage held. */           \
      auto* rec = new MODEL##_state();                                                       \
      rec->_ks_current_block = (FSM).initial_block();                                        \
      rec->_ks_current_state = (FSM).initial_label();                                        \
      return rec;                                                                            \
    } catch (const std::bad_alloc&) {                                                        \
      return nullptr;                                                                        \
    }                                                                                        \
  }                                                                                          \
  KS_SVAR_FUNCTION(_ks_##MODEL##_svar, "_ks_" #MODEL, SVARS)                                 \
  extern "C" KS_API void _ks_##MODEL##_diag(void) {                                          \
    KS_FUNCTION("_ks_" #MODEL "_diag ()");                                                   \
    auto* rec = static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr);                 \
    if (rec) rec->_ks_##MODEL##_diag();                                                      \
  }                                                                                          \
  extern "C" KS_API void _ks_##MODEL##_terminate(void) {                                     \
    KS_FUNCTION("_ks_" #MODEL "_terminate ()");                                              \
    delete static_cast<MODEL##_state*>(VosI_Globals.sim_mod_state_ptr);                      \
  }                                                                                          \
  KS_DECLARE_PROCESS_MODEL(MODEL, ::ks::described(__VA_ARGS__), &MODEL, &_ks_##MODEL##_init, \
                           &_ks_##MODEL##_alloc, &_ks_##MODEL##_svar, &_ks_##MODEL##_diag,   \
                           &_ks_##MODEL##_terminate, nullptr)

#else

// _init and _alloc share no variable: _init returns the object type and writes the first block
// through init_block_ptr, and _alloc expects both back as arguments. If initial_block() is 2,
// _init writes 2 and _alloc stores the 2 it is given in _ks_current_block. The label is not passed
// along, so _alloc asks the table for it. A rejected table gives block 0 and a null type, with no
// type defined. described() is applied here and again inside KS_DECLARATION; the first call yields
// a pointer, which the pointer overload passes on unchanged, so an omitted description arrives as
// null.
#define KS_PROCESS_MODEL(MODEL, FSM, SVARS, ...)                                             \
  KS_RELEASE_REFS                                                                            \
  KS_EXPORTED_BUILD_ID(MODEL)                                                                \
  KS_ENTRY_FUNCTION(MODEL, FSM)                                                              \
  extern "C" KS_API VosT_Obtype _ks_##MODEL##_init(int* init_block_ptr) {                    \
    KS_FUNCTION("_ks_" #MODEL "_init (init_block_ptr)");                                     \
    *init_block_ptr = 0;                                                                     \
    if (!::ks::table_accepted(FSM)) return nullptr;                                          \
    VosT_Obtype obtype =                                                                     \
        Vos_Define_Object_Prstate("proc state vars (" #MODEL ")", sizeof(MODEL##_state));    \
    *init_block_ptr = (FSM).initial_block();                                                 \
    return obtype;                                                                           \
  }                                                                                          \
  extern "C" KS_API VosT_Address _ks_##MODEL##_alloc(VosT_Obtype obtype, int init_block) {   \
    KS_FUNCTION("_ks_" #MODEL "_alloc (obtype)");                                            \
    auto* rec = static_cast<MODEL##_state*>(Vos_Alloc_Object(obtype));                       \
    if (rec != nullptr) {                                                                    \
      rec->_ks_current_block = init_block;                                                   \
      rec->_ks_current_state = (FSM).initial_label();                                        \
    }                                                                                        \
    return rec;                                                                              \
  }                                                                                          \
  KS_SVAR_FUNCTION(_ks_##MODEL##_svar, "_ks_" #MODEL, SVARS)                                 \
  extern "C" KS_API void _ks_##MODEL##_diag(void) {                                          \
    KS_FUNCTION("_ks_" #MODEL "_diag ()");                                                   \
  }                                                                                          \
  extern "C" KS_API void _ks_##MODEL##_terminate(void) {                                     \
    KS_FUNCTION("_ks_" #MODEL "_terminate ()");                                              \
    Vos_Poolmem_Dealloc(VosI_Globals.sim_mod_state_ptr);                                     \
  }                                                                                          \
  KS_DECLARE_PROCESS_MODEL(MODEL, ::ks::described(__VA_ARGS__), &MODEL, &_ks_##MODEL##_init, \
                           &_ks_##MODEL##_alloc, &_ks_##MODEL##_svar, &_ks_##MODEL##_diag,   \
                           &_ks_##MODEL##_terminate, nullptr)

#endif

#endif  // KS_FRAME_HPP
