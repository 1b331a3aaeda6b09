// Distribution kit: loading from a distribution text and from a scripted
// data file.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ks_frame.hpp"
#include "ksm_dist_kit.hpp"

namespace ksm {

// Turns a distribution text such as "normal (10, 4)" into a handle. Both string loads share one
// frame, which cuts the text at the separators Generation names, passes the pieces on, releases
// them, and ends the simulation when no handle came out. The name "scripted" leads to the file
// load, which fills a record with the values to replay; any other accepted name goes to
// ksm_dist_load with two numbers. ksm_dist_parameters_get stands apart: it reads two numbers from
// the caller's buffer and makes no handle.
double ksm_dist_number(const char* text) {
  KS_FUNCTION("ksm_dist_number (text)");
  return Generation::number(text);
}

namespace {

bool ksm_dist_is_one_of(const char* text, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (std::strcmp(text, w) == 0) return true;
  }
  return false;
}

// Steps 3 to 6 of the string loads over the decomposed pieces: the handle,
// or null when the pieces name none.
KsmT_Dist_Handle ksm_dist_handle_from_pieces(PrgT_List* pieces, bool scaled,
                                             double scaling_factor) {
  KS_FUNCTION("ksm_dist_handle_from_pieces (pieces, scaled, scaling_factor)");
  // The first piece is the name, so "normal (10, 4)", cut into three pieces, has a count of 2. The
  // caller must have made sure that there is at least one piece, as piece 0 is read unasked.
  int count = kcall::list_size(pieces) - 1;
  auto piece = [pieces](int i) { return static_cast<const char*>(kcall::list_access(pieces, i)); };
  const char* name = piece(0);
  if (std::strcmp(name, "unset") == 0) return nullptr;
  if (std::strcmp(name, "scripted") == 0) {
    // The file name is the one argument allowed. None, or a second piece, gives null and so the
    // load error.
    if (count != 1) return nullptr;
    return ksm_dist_load_from_file(name, piece(1));
  }
  // A missing argument becomes an empty text, so the word tests and number reads below need no
  // null check. Pieces after the second are ignored.
  const char* first = count >= 1 ? piece(1) : "";
  const char* second = count >= 2 ? piece(2) : "";
  // The placeholder words a template leaves behind.
  if (ksm_dist_is_one_of(first, {"mean", "order", "min", "location", "shape"})) return nullptr;
  if (ksm_dist_is_one_of(second, {"variance", "shape", "max", "scale"})) return nullptr;
  if (scaled && std::strcmp(second, "success_prob") == 0) return nullptr;
  // Numbers are read only after the placeholder tests: strtod, which LegacyKit uses, turns a word
  // into 0 without complaint.
  double second_value = ksm_dist_number(second);
  double first_value = ksm_dist_number(first);
  if (!scaled) return ksm_dist_load(name, first_value, second_value);
  double scaled_mean = first_value * scaling_factor;
  // With a factor of 10, "uniform (2, 6)" loads as (20, 60) where Generation says yes, and as (20,
  // 6) under LegacyKit, which says no.
  if (Generation::scales_second_argument(name, count)) second_value *= scaling_factor;
  return ksm_dist_load(name, scaled_mean, second_value);
}

// The common frame of both string loads: decomposition, the handle, the
// release of the pieces and the load error.
KsmT_Dist_Handle ksm_dist_string_load(const char* dist_string, bool scaled, double scaling_factor) {
  KS_FUNCTION("ksm_dist_string_load (dist_string, scaled, scaling_factor)");
  const char* text = dist_string ? dist_string : "";
  PrgT_List* pieces = kcall::str_decomp(text, Generation::piece_separators(scaled));
  KsmT_Dist_Handle handle = nullptr;
  if (kcall::list_size(pieces) > 0) {
    Generation::pieces_tidy(pieces, scaled);
    handle = ksm_dist_handle_from_pieces(pieces, scaled, scaling_factor);
  }
  // The kernel hands back a list even when there is no piece.
  kcall::list_release(pieces);
  // Every null from the steps above ends here, including a scripted file that could not be read
  // and has already printed its own message.
  if (handle == nullptr) {
    std::string error = ksm_format("Error loading distribution \"%s\"", text);
    prim_sim_end(error.c_str(), "Please check the input string .....", nullptr, nullptr);
  }
  return handle;
}

}  // namespace

}  // namespace ksm

extern "C" {

// The factor of 1.0 only fills the parameter; an unscaled load returns before using it.
KsmT_Dist_Handle ksm_dist_load_from_string(const char* dist_string) {
  KS_FUNCTION("ksm_dist_load_from_string (dist_string)");
  return ksm::ksm_dist_string_load(dist_string, false, 1.0);
}

// For example, "exponential (2)" with a factor of 3 is loaded with a first argument of 6.
KsmT_Dist_Handle ksm_dist_scaled_load_from_string(const char* dist_string, double scaling_factor) {
  KS_FUNCTION("ksm_dist_scaled_load_from_string (dist_string, scaling_factor)");
  return ksm::ksm_dist_string_load(dist_string, true, scaling_factor);
}

// Cuts dist_arg_string in place through strtok_r, so the buffer must be writable and is not whole
// afterwards. "3, 4.5" gives 3 and 4.5, "7" gives 7 and 0; a null text or a token that is no
// number gives 0 as well.
void ksm_dist_parameters_get(char* dist_arg_string, double* first_argument_ptr,
                             double* second_argument_ptr) {
  KS_FUNCTION("ksm_dist_parameters_get (dist_arg_string, first_argument_ptr, second_argument_ptr)");
  double values[2] = {0.0, 0.0};
  char* position = nullptr;
  char* token = dist_arg_string ? strtok_r(dist_arg_string, ", :;", &position) : nullptr;
  for (double& value : values) {
    if (token == nullptr) break;
    if (std::sscanf(token, "%lf", &value) != 1) value = 0.0;
    token = strtok_r(nullptr, ", :;", &position);
  }
  *first_argument_ptr = values[0];
  *second_argument_ptr = values[1];
}

// Each call makes a new record that never enters the store of shared handles, so two loads of the
// same file replay independently, each from its first value.
KsmT_Dist_Handle ksm_dist_load_from_file(const char* dist_name, const char* file_name) {
  KS_FUNCTION("ksm_dist_load_from_file (dist_name, file_name)");
  using namespace ksm;
  const char* file = file_name ? file_name : "";
  PrgT_List* values = prim_prg_gdf_read(file);
  if (values == nullptr) {
    std::string unable = ksm_format(
        "Unable to read file: \"%s\". Please check the name of the file you entered", file);
    std::string verify = ksm_format("Use \"ks_manfile -find -m %s\" to verify that", file);
    prim_prg_odb_print_minor(unable.c_str(), verify.c_str(),
                             "file is contained in one of the directories in your \"mod_dirs\".",
                             nullptr);
    // No handle: a scripted distribution without values cannot be drawn.
    return nullptr;
  }
  int count = kcall::list_size(values);
  // An empty file allocates nothing. The handle is also null when the allocation fails, so the
  // message below asks for the count again.
  KsmT_Dist_Handle handle = count > 0 ? ksm_dist_mem_alloc() : nullptr;
  if (handle != nullptr) {
    Generation::name_set(handle, dist_name ? dist_name : "");
    KsmT_Dist_File_Params& f = handle->dist_info.file_params;
    // This procedure is the mark by which ksm_dist_outcome knows a scripted handle.
    f.file_outcome_proc = ksm_dist_scripted_file_outcome;
    f.current_index = 0;
    f.num_outcomes = count;
    // The array belongs to the record and is freed together with it.
    f.file_outcome_ptr = static_cast<double*>(kcall::mem_alloc(sizeof(double) * count));
    for (int i = 0; i < count; ++i) {
      f.file_outcome_ptr[i] =
          ksm_dist_number(static_cast<const char*>(kcall::list_access(values, i)));
    }
    handle->dist_info.dist_params.num_references = 1;
  } else if (count == 0) {
    std::string empty = ksm_format("The file \"%s\" holds no values to replay.", file);
    prim_prg_odb_print_minor(empty.c_str(), nullptr);
  }
  kcall::list_release(values);
  return handle;
}

}  // extern "C"
