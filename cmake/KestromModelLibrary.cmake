# kestrom_add_model_library(NAME SOURCES... [CLASS_FORM models...]
#                           [PROFILED models...] [DEFINES defs...]
#                           [INCLUDES dirs...] [LEGACY])
#
# Builds one plug-in model library that the kestrom kernel loads and binds
# by name. Each source is compiled on its own for this library, with
# KS_CLASS_FORM=1 when its model (the file's base name) is listed under
# CLASS_FORM, so one source serves every variant. Models under PROFILED
# carry the function-profiling hooks. LEGACY builds for the older kernel
# generation.
#
# A model library does not link against a kernel: the kernel symbols it
# uses, and the release marker of its generation, are bound when the kernel
# loads it, so a library of one generation cannot load into the other.
#
# The frame's headers come from the target named by KESTROM_FRAME_TARGET
# (Kestrom::frame when the SDK is installed).
if(NOT DEFINED KESTROM_FRAME_TARGET)
  set(KESTROM_FRAME_TARGET Kestrom::frame)
endif()

function(kestrom_add_model_library name)
  cmake_parse_arguments(ARG "LEGACY" "" "SOURCES;CLASS_FORM;PROFILED;DEFINES;INCLUDES" ${ARGN})
  set(objects)
  set(defs ${ARG_DEFINES})
  if(ARG_LEGACY)
    list(APPEND defs KS_LEGACY=1)
  endif()
  foreach(src ${ARG_SOURCES})
    get_filename_component(model ${src} NAME_WE)
    set(obj ${name}__${model})
    add_library(${obj} OBJECT ${src})
    set_target_properties(${obj} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                            CXX_VISIBILITY_PRESET hidden
                                            VISIBILITY_INLINES_HIDDEN ON)
    target_compile_features(${obj} PRIVATE cxx_std_20)
    target_link_libraries(${obj} PRIVATE ${KESTROM_FRAME_TARGET})
    if(ARG_INCLUDES)
      target_include_directories(${obj} PRIVATE ${ARG_INCLUDES})
    endif()
    if(model IN_LIST ARG_CLASS_FORM)
      target_compile_definitions(${obj} PRIVATE KS_CLASS_FORM=1 ${defs})
    else()
      target_compile_definitions(${obj} PRIVATE KS_CLASS_FORM=0 ${defs})
    endif()
    if(model IN_LIST ARG_PROFILED)
      target_compile_definitions(${obj} PRIVATE KS_PROFILING=1)
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${obj}>)
  endforeach()
  add_library(${name} MODULE ${objects})
  set_target_properties(${name} PROPERTIES PREFIX "lib" LINKER_LANGUAGE CXX)
endfunction()
