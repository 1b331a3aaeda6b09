/*
 * Distribution kit of the model-support library: shared, reference-counted
 * distribution handles made from texts such as "exponential (1.0)", guarded
 * draws, moments, and the kit's own samplers.
 *
 * A handle is served by a kernel distribution object, by one of the kit's
 * samplers ("ksm_pareto", "smoothed pareto"), or by the values of a
 * scripted data file. Handles made from the same name and arguments are one
 * shared record; every load adds a reference and ksm_dist_destroy drops one.
 * Callers treat the record as opaque.
 */
#ifndef KSM_DIST_SUPPORT_H
#define KSM_DIST_SUPPORT_H

#include <stdint.h>

#include "kestrom.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KsmT_Distribution;
typedef struct KsmT_Distribution* KsmT_Dist_Handle;

typedef double (*KsmT_DistOutcome_Proc)(double dist_arg0, double dist_arg1);
typedef double (*KsmT_FileOutcome_Proc)(KsmT_Dist_Handle dist_handle, int32_t* current_index);

typedef struct KsmT_Distribution_Params {
  KsmT_DistOutcome_Proc dist_outcome_proc; /* used when there is no kernel object */
  double dist_arg0;
  double dist_arg1;
  int32_t num_references;
} KsmT_Distribution_Params;

typedef struct KsmT_Dist_File_Params {
  KsmT_FileOutcome_Proc file_outcome_proc; /* set for scripted handles only */
  double* file_outcome_ptr;                /* the file's values, owned by the handle */
  int32_t num_outcomes;
  int32_t current_index; /* the next value to return */
} KsmT_Dist_File_Params;

/* The two blocks lie side by side, not overlapped: a scripted handle keeps
 * its reference count and reads as having the arguments 0 and 0. */
typedef struct KsmT_Dist_Info {
  KsmT_Distribution_Params dist_params;
  KsmT_Dist_File_Params file_params;
} KsmT_Dist_Info;

#if defined(KS_LEGACY) && KS_LEGACY
/* The older kernel generation has no shared constant texts: the handle
 * carries its own copy of the name, cut to this many characters. */
#define KsmC_Dist_Name_Length 64

typedef struct KsmT_Distribution {
  char dist_name[KsmC_Dist_Name_Length + 1];
  Distribution* distribution_ptr;
  KsmT_Dist_Info dist_info;
} KsmT_Distribution;
#else
typedef struct KsmT_Distribution {
  const char* const_dist_name; /* the kernel's constant copy: equal names, one pointer */
  Distribution* distribution_ptr;
  KsmT_Dist_Info dist_info;
} KsmT_Distribution;
#endif

/* ------------------------------------------------------------- loading */

KS_API KsmT_Dist_Handle ksm_dist_load_from_string(const char* dist_string);
KS_API KsmT_Dist_Handle ksm_dist_scaled_load_from_string(const char* dist_string,
                                                         double scaling_factor);
KS_API void ksm_dist_parameters_get(char* dist_arg_string, double* first_argument_ptr,
                                    double* second_argument_ptr);
KS_API KsmT_Dist_Handle ksm_dist_load_from_file(const char* dist_name, const char* file_name);
KS_API KsmT_Dist_Handle ksm_dist_load(const char* dist_name, double dist_arg0, double dist_arg1);
#if defined(KS_LEGACY) && KS_LEGACY
/* The order of the shared handles: first argument, second argument, then
 * name as text; -1, 0 or +1. */
KS_API int ksm_dist_list_order(const void* d1, const void* d2);
#else
KS_API const char* ksm_dist_name_get(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_first_arg(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_second_arg(KsmT_Dist_Handle dist_handle);
#endif
KS_API void ksm_dist_destroy(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_scripted_file_outcome(KsmT_Dist_Handle dist_handle, int32_t* current_index);

/* ------------------------------------------------------------ outcomes */

KS_API double ksm_dist_outcome(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_positive_outcome(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_nonnegative_outcome(KsmT_Dist_Handle dist_handle);
#if !(defined(KS_LEGACY) && KS_LEGACY)
KS_API double ksm_dist_positive_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                       const char* error_msg);
KS_API double ksm_dist_nonnegative_outcome_with_error_msg(KsmT_Dist_Handle dist_handle,
                                                          const char* error_msg);
#endif

/* ------------------------------------------------------------- moments */

KS_API double ksm_dist_mean_compute(KsmT_Dist_Handle dist_handle);
KS_API double ksm_dist_variance_compute(KsmT_Dist_Handle dist_handle);
#if !(defined(KS_LEGACY) && KS_LEGACY)
KS_API double ksm_dist_max_value_compute(KsmT_Dist_Handle dist_handle);
#endif

/* ------------------------------------------------------------ samplers */

KS_API double ksm_dist_pareto_outcome(double location_parameter, double shape_parameter);
KS_API double ksm_dist_smoothed_pareto_outcome(double location_parameter, double shape_parameter);
KS_API double ksm_dist_smoothed_pareto_first_outcome(double location_parameter,
                                                     double shape_parameter);
KS_API double ksm_dist_exponential_outcome(double expon_mean);
KS_API double ksm_dist_normal_box_mueller_outcome(double normal_mean, double normal_stddev);
KS_API void ksm_dist_lognormal_parameters_get(double lognormal_mean, double lognormal_variance,
                                              double* normal_mean_ptr, double* normal_sdev_ptr);
KS_API double ksm_dist_lognormal_from_normal_outcome(double normal_outcome);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KSM_DIST_SUPPORT_H */
