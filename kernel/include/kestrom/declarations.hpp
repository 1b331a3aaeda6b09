// What a kernel generation and its model libraries declare: the release
// and standard stages, declarations and their descriptions, and the
// problems of a module's attributes against them.
#ifndef KESTROM_API_DECLARATIONS_HPP
#define KESTROM_API_DECLARATIONS_HPP

#include <optional>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

// The kernel generation this library is: its release ("12_0" or "90A"),
// as in the release marker its model libraries reference, and the names of
// its standard point-to-point and radio stages.
struct Generation {
  const char* release;
  const char* txdel_stage;
  const char* propdel_stage;
  const char* error_stage;
  const char* ecc_stage;
  // A radio channel's: the closure ("" in the older generation, which has
  // none), the propagation delay and the reception.
  const char* closure_stage;
  const char* radio_propdel_stage;
  const char* reception_stage;
};
KESTROM_CXX_API const Generation& kernel_generation();

// What a model library declares an exported function to be (the model side
// is frame/ks_declare.h): the kernel binds a name only to a declaration of
// the kind it needs.
enum class Declared : int {
  kProcessModel = 1,
  kTxdelStage,            // point-to-point transmission-delay stage
  kPropdelStage,          // point-to-point propagation-delay stage
  kErrorStage,            // point-to-point error stage
  kEccStage,              // point-to-point error-correction stage
  kClosureStage,          // radio closure stage
  kDelayProcedure,        // link delay procedure, double (Objid)
  kDelayLengthProcedure,  // link delay procedure that reports the length, double (Objid, double*)
  kRadioPropdelStage,     // radio propagation-delay stage
  kReceptionStage,        // radio reception stage
};

// What a library says about one of its declarations besides its function
// (the model side is KsDescription in frame/ks_declare.h): one line of
// help, the attributes it reads and, for a process model, its streams.

// An attribute that a process model reads of its module, or that a stage or
// delay procedure reads of the link, its channels or its end nodes.
struct AttributeInfo {
  std::string name;      // exactly the text the model reads
  std::string type;      // "integer", "number", "text", "toggle" or "distribution"
  std::string reads_as;  // how it is read: "integer", "number" or "text" (as in AttrRead)
  std::optional<std::string> default_value;  // what the model uses when unset; none: must be set
  std::string unit;                          // "seconds", "bits", ...; "" when none
  std::string help;
};

struct StreamInfo {
  int index = 0;  // -1: every stream of its direction
  std::string help;
};

struct DeclarationInfo {
  Declared kind = Declared::kProcessModel;
  std::string name;
  std::string library;     // the path of the library that declares it
  bool described = false;  // false: the library gives no description (built before they
                           // existed, or without one); the rest is empty
  std::string help;
  std::vector<AttributeInfo> attributes;
  std::vector<StreamInfo> inputs;   // process models only
  std::vector<StreamInfo> outputs;  // process models only
};

// A module attribute at odds with what its process model declares, found
// before the run starts (Simulation::attribute_problems).
struct KESTROM_CXX_API AttrProblem {
  enum Kind {
    kUnknown,    // set, and the model declares no attribute of that name
    kMissing,    // declared without a default, and not set
    kWrongType,  // set to a value that cannot be read as the declared type
  };
  Kind kind = kUnknown;
  std::string module;
  std::string model;
  std::string attribute;
  std::string type;  // kMissing, kWrongType: the declared type ("number", ...)
  // kUnknown: the declared attributes whose names are close to it;
  // kMissing: the attributes the module sets, declared by nobody, whose
  // names are close to it (then not reported as kUnknown themselves).
  std::vector<std::string> near;
  std::vector<std::string> declared;  // every attribute the model declares
  std::string text() const;           // one line, naming the module
};

}  // namespace kestrom

#endif  // KESTROM_API_DECLARATIONS_HPP
