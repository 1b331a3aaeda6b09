/*
 * What a model library declares its exported functions to be. The kernel
 * binds a name from a scenario only to a declaration of the kind it needs,
 * and calls it with that kind's signature: a name that the library merely
 * exports (a C library function, a helper, a function of another kind) is
 * never called.
 *
 * Each declaration is a constant record in the library's "ks_declared"
 * section, placed next to the definition by KS_DECLARE_* (ks_declare.hpp) or
 * by KS_PROCESS_MODEL; the library exports _ks_declarations(), which hands
 * the kernel the section's records.
 *
 * A declaration may point at a description (KsDescription, below): a line
 * of help, the attributes the function reads and, for a process model, its
 * streams. The kernel checks a scenario's module attributes against it
 * before time 0, and `kestrom models` prints it. The pointer sits in the
 * slot that libraries built before descriptions existed left 0: their
 * declarations read as undescribed, and their models are checked as before,
 * by the reads they make at run time.
 */
#ifndef KS_DECLARE_H
#define KS_DECLARE_H

#include <stddef.h>
#include <stdint.h>

#include "kestrom.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds. The numbers are part of the interface: the kernel reads them
 * from libraries built apart from it. */
typedef enum KsDeclKind {
  KS_DECL_PROCESS_MODEL = 1,
  KS_DECL_TXDEL_STAGE = 2,            /* void (Packet*): point-to-point transmission delay */
  KS_DECL_PROPDEL_STAGE = 3,          /* void (Packet*): point-to-point propagation delay */
  KS_DECL_ERROR_STAGE = 4,            /* void (Packet*): point-to-point errors */
  KS_DECL_ECC_STAGE = 5,              /* void (Packet*): point-to-point error correction */
  KS_DECL_CLOSURE_STAGE = 6,          /* void (Packet*): radio closure */
  KS_DECL_DELAY_PROCEDURE = 7,        /* double (Objid link) */
  KS_DECL_DELAY_LENGTH_PROCEDURE = 8, /* double (Objid link, double* length) */
  KS_DECL_RADIO_PROPDEL_STAGE = 9,    /* void (Packet*): radio propagation delay */
  KS_DECL_RECEPTION_STAGE = 10        /* void (Packet*): radio reception */
} KsDeclKind;

#define KS_DECL_KIND_FIRST KS_DECL_PROCESS_MODEL
#define KS_DECL_KIND_LAST KS_DECL_RECEPTION_STAGE

/* The life-cycle functions of a process model. The current generation
 * fills init and alloc, the older one legacy_init. */
typedef struct KsProcessModelFunctions {
  void (*entry)(void);
  VosT_Obtype (*init)(int* init_block_ptr);
  VosT_Address (*alloc)(VosT_Obtype obtype, int init_block);
  void (*svar)(void* gen_ptr, const char* var_name, void** var_p_ptr);
  void (*diag)(void);
  void (*terminate)(void);
  int (*legacy_init)(void** gen_state_pptr);
} KsProcessModelFunctions;

/* ------------------------------------------------------ descriptions */

/* The type of an attribute: how the model reads it. The numbers are part of
 * the interface. */
typedef enum KsAttrType {
  KS_ATTR_INTEGER = 1,     /* into an integer */
  KS_ATTR_NUMBER = 2,      /* into a double */
  KS_ATTR_TEXT = 3,        /* into text */
  KS_ATTR_TOGGLE = 4,      /* into an integer, 0 or 1 (false or true in a scenario) */
  KS_ATTR_DISTRIBUTION = 5 /* into text that names a distribution, "exponential (2)" */
} KsAttrType;

/* One attribute that the function reads: of the module, for a process
 * model; of the link, its channels or its end nodes, for a stage or a delay
 * procedure. */
typedef struct KsAttributeDescription {
  const char* name; /* exactly the text the function reads */
  uint32_t type;    /* a KsAttrType */
  /* What it uses when the attribute is not set, as text; null: must be set. */
  const char* default_text;
  const char* unit; /* "seconds", "bits", ...; null when none */
  const char* help; /* one line */
} KsAttributeDescription;

/* The index of a stream entry that stands for every stream of its direction. */
#define KS_STREAM_ANY (-1)

/* One input or output stream of a process model. */
typedef struct KsStreamDescription {
  int32_t index;    /* the stream's number, or KS_STREAM_ANY */
  uint32_t output;  /* 0: an input stream, 1: an output stream */
  const char* help; /* what it carries, one line: "attach requests from the mobile stations" */
} KsStreamDescription;

#define KS_DESC_MAGIC 0x4b534131u /* "KSA1" */

typedef struct KsDescription {
  uint32_t magic;   /* KS_DESC_MAGIC */
  uint32_t size;    /* sizeof (KsDescription) as the library was built: later fields come after */
  const char* help; /* one line: what it is and does */
  const KsAttributeDescription* attributes;
  uint64_t attribute_count;
  const KsStreamDescription* streams; /* a process model's; none for the other kinds */
  uint64_t stream_count;
} KsDescription;

/* ------------------------------------------------------ declarations */

/* Guards against anything but a declaration in the section. */
#define KS_DECL_MAGIC 0x4b534431u /* "KSD1" */

/* 32 bytes, aligned to 32: records of separate sources then lie back to
 * back in the section, whatever alignment a compiler would give a global of
 * this size. */
typedef struct __attribute__((aligned(32))) KsDeclaration {
  uint32_t magic;
  uint32_t kind; /* a KsDeclKind */
  const char* name;
  union {
    const KsProcessModelFunctions* model; /* KS_DECL_PROCESS_MODEL */
    void (*stage)(Packet* pkptr);         /* the stage kinds */
    double (*delay)(Objid link_objid);    /* KS_DECL_DELAY_PROCEDURE */
    double (*delay_length)(Objid link_objid, double* link_length_ptr);
  } fn;
  /* Its description, or null. Libraries built before descriptions existed
   * have 0 here (the slot was "reserved"), which reads as null. */
  const KsDescription* described;
} KsDeclaration;

/* Exported by every model library: its declarations, *count of them. */
typedef const KsDeclaration* (*KsDeclarationsProc)(size_t* count);
#define KS_DECLARATIONS_SYMBOL "_ks_declarations"

#ifdef __cplusplus
}
#endif

#endif /* KS_DECLARE_H */
