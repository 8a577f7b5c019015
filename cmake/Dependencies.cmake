# Third-party libraries: the vendored tree-sitter C sources, plus imported
# targets for the Debian-packaged RE2 and toml++.

# Applies the patches in PATCH_DIR (in file-name order) to copies of the files
# they name under SOURCE_ROOT, written below OUTPUT_ROOT (each rewritten only
# when it changes); puts the patched files' paths, relative to the roots, in
# OUT_VAR. With TREES_CHANGED, only the patches whose header says
# "Trees: changed" apply: that is the grammar's own parse plus the deliberate
# mends and the merge budget, the reference the tree check compares against. Configuration fails
# when a patch no longer applies exactly, so a new upstream version cannot
# drop or spread a fix silently.
function(tarnwick_apply_patches source_root output_root patch_dir out_var)
    cmake_parse_arguments(PARSE_ARGV 4 arg "TREES_CHANGED" "" "")
    find_program(TARNWICK_PATCH patch REQUIRED)
    file(GLOB patches "${patch_dir}/*.patch")
    list(SORT patches)
    set(selected "")
    set(files "")
    foreach(patch IN LISTS patches)
        file(READ "${patch}" text)
        if(arg_TREES_CHANGED AND NOT text MATCHES "\nTrees: changed")
            continue()
        endif()
        list(APPEND selected "${patch}")
        string(REGEX MATCHALL "\n[+][+][+] b/[^\t\n]+" named "${text}")
        foreach(line IN LISTS named)
            string(REGEX REPLACE "^\n[+][+][+] b/" "" file "${line}")
            list(APPEND files "${file}")
        endforeach()
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(staging "${output_root}.staging")
    file(REMOVE_RECURSE "${staging}")
    foreach(file IN LISTS files)
        get_filename_component(dir "${staging}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${source_root}/${file}" "${staging}/${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_root}/${file}")
    endforeach()
    foreach(patch IN LISTS selected)
        execute_process(
            COMMAND "${TARNWICK_PATCH}" -p1 -d "${staging}" --batch --forward --fuzz=0
                    --no-backup-if-mismatch --reject-file=- --quiet -i "${patch}"
            RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${patch} no longer applies to ${source_root}:\n${out}")
        endif()
    endforeach()
    foreach(file IN LISTS files)
        get_filename_component(dir "${output_root}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${dir}")
        file(COPY_FILE "${staging}/${file}" "${output_root}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${staging}")
    set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

# Replaces, in the list named by SOURCES_VAR, each source under SOURCE_ROOT
# that FILES (relative paths) names with its copy under OUTPUT_ROOT.
function(tarnwick_use_patched sources_var source_root output_root files)
    set(sources "${${sources_var}}")
    foreach(file IN LISTS files)
        list(FIND sources "${source_root}/${file}" at)
        if(NOT at EQUAL -1)
            list(REMOVE_AT sources ${at})
            list(APPEND sources "${output_root}/${file}")
        endif()
    endforeach()
    set(${sources_var} "${sources}" PARENT_SCOPE)
endfunction()

# --- tree-sitter runtime -----------------------------------------------------
set(TS_RUNTIME_DIR "${TARNWICK_DEPS_DIR}/tree-sitter/vendor/tree-sitter/lib")
# Separate translation units rather than the amalgamated lib.c, so a rebuild
# after a flag change parallelises. wasm_store.c stays: without
# TREE_SITTER_FEATURE_WASM it only provides the stubs the parser calls.
file(GLOB TS_RUNTIME_SOURCES "${TS_RUNTIME_DIR}/src/*.c")
list(FILTER TS_RUNTIME_SOURCES EXCLUDE REGEX "/lib\\.c$")
if(NOT TS_RUNTIME_SOURCES)
    message(FATAL_ERROR "no tree-sitter runtime sources under ${TS_RUNTIME_DIR}")
endif()

# The runtime and the grammar are patched at configure time (patches/, each
# patch explaining itself in its header), into the build directory; the
# unpacked sources stay as fetched.
set(TS_PATCHED_DIR "${CMAKE_BINARY_DIR}/generated/tree-sitter")
tarnwick_apply_patches("${TS_RUNTIME_DIR}" "${TS_PATCHED_DIR}"
    "${CMAKE_SOURCE_DIR}/patches/tree-sitter" TS_RUNTIME_PATCHED)
set(TS_RUNTIME_UPSTREAM_SOURCES ${TS_RUNTIME_SOURCES})
tarnwick_use_patched(TS_RUNTIME_SOURCES "${TS_RUNTIME_DIR}" "${TS_PATCHED_DIR}"
    "${TS_RUNTIME_PATCHED}")

add_library(tree_sitter_runtime STATIC ${TS_RUNTIME_SOURCES})
target_compile_definitions(tree_sitter_runtime PRIVATE
    _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_runtime PRIVATE -w)
target_include_directories(tree_sitter_runtime SYSTEM PUBLIC "${TS_RUNTIME_DIR}/include")
target_include_directories(tree_sitter_runtime PRIVATE "${TS_RUNTIME_DIR}/src")
set_target_properties(tree_sitter_runtime PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)

# --- bash grammar ------------------------------------------------------------
set(TS_BASH_ROOT "${TARNWICK_DEPS_DIR}/tree-sitter-bash")
set(TS_BASH_DIR "${TS_BASH_ROOT}/src")
# The npm package ships no C header for the language function; provide one at
# the path grammars conventionally use.
set(TS_BASH_GENERATED "${CMAKE_BINARY_DIR}/generated/tree-sitter-bash")
file(CONFIGURE OUTPUT "${TS_BASH_GENERATED}/tree_sitter/tree-sitter-bash.h" CONTENT
[[#ifndef TREE_SITTER_BASH_H_
#define TREE_SITTER_BASH_H_

typedef struct TSLanguage TSLanguage;

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage *tree_sitter_bash(void);

#ifdef __cplusplus
}
#endif

#endif
]])

set(TS_BASH_PATCHED_DIR "${CMAKE_BINARY_DIR}/generated/tree-sitter-bash-src")
tarnwick_apply_patches("${TS_BASH_ROOT}" "${TS_BASH_PATCHED_DIR}"
    "${CMAKE_SOURCE_DIR}/patches/tree-sitter-bash" TS_BASH_PATCHED)
set(TS_BASH_SOURCES "${TS_BASH_DIR}/parser.c" "${TS_BASH_DIR}/scanner.c")
set(TS_BASH_UPSTREAM_SOURCES ${TS_BASH_SOURCES})
tarnwick_use_patched(TS_BASH_SOURCES "${TS_BASH_ROOT}" "${TS_BASH_PATCHED_DIR}"
    "${TS_BASH_PATCHED}")

add_library(tree_sitter_bash STATIC ${TS_BASH_SOURCES})
target_compile_options(tree_sitter_bash PRIVATE -w)
target_include_directories(tree_sitter_bash SYSTEM PUBLIC "${TS_BASH_GENERATED}")
target_include_directories(tree_sitter_bash PRIVATE "${TS_BASH_DIR}")
target_link_libraries(tree_sitter_bash PUBLIC tree_sitter_runtime)
set_target_properties(tree_sitter_bash PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)

# --- RE2 (static archive, so the programs stay self-contained) ---------------
find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
find_library(RE2_LIBRARY NAMES libre2.a re2 REQUIRED)
add_library(re2::re2 UNKNOWN IMPORTED)
set_target_properties(re2::re2 PROPERTIES
    IMPORTED_LOCATION "${RE2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Threads::Threads)

# --- toml++ (header-only use) ------------------------------------------------
# Debian's CMake config and .pc file select the shared library; we only need
# the headers. Releases before 3.4 name the entry header toml.h, later ones
# toml.hpp: give the code toml.hpp either way.
find_path(TOMLPP_INCLUDE NAMES toml++/toml.hpp toml++/toml.h REQUIRED)
add_library(tarnwick_tomlpp INTERFACE)
target_include_directories(tarnwick_tomlpp SYSTEM INTERFACE "${TOMLPP_INCLUDE}")
if(NOT EXISTS "${TOMLPP_INCLUDE}/toml++/toml.hpp")
    set(TOMLPP_COMPAT "${CMAKE_BINARY_DIR}/generated/tomlpp")
    file(CONFIGURE OUTPUT "${TOMLPP_COMPAT}/toml++/toml.hpp" CONTENT
        "#pragma once\n#include <toml++/toml.h>\n")
    target_include_directories(tarnwick_tomlpp SYSTEM INTERFACE "${TOMLPP_COMPAT}")
endif()

# --- the grammar's own parse, for the tree check (tools/) --------------------
# The upstream runtime and grammar with only the patches that change trees
# (the mends, and the merge budget where a merge reaches it): every other
# patch must leave each tree as this parse gives it.
set(TS_REFERENCE_DIR "${CMAKE_BINARY_DIR}/generated/reference")
tarnwick_apply_patches("${TS_RUNTIME_DIR}" "${TS_REFERENCE_DIR}/tree-sitter"
    "${CMAKE_SOURCE_DIR}/patches/tree-sitter" TS_RUNTIME_REFERENCE_PATCHED TREES_CHANGED)
set(TS_RUNTIME_REFERENCE_SOURCES ${TS_RUNTIME_UPSTREAM_SOURCES})
tarnwick_use_patched(TS_RUNTIME_REFERENCE_SOURCES "${TS_RUNTIME_DIR}"
    "${TS_REFERENCE_DIR}/tree-sitter" "${TS_RUNTIME_REFERENCE_PATCHED}")
tarnwick_apply_patches("${TS_BASH_ROOT}" "${TS_REFERENCE_DIR}/tree-sitter-bash"
    "${CMAKE_SOURCE_DIR}/patches/tree-sitter-bash" TS_BASH_REFERENCE_PATCHED TREES_CHANGED)
set(TS_BASH_REFERENCE_SOURCES ${TS_BASH_UPSTREAM_SOURCES})
tarnwick_use_patched(TS_BASH_REFERENCE_SOURCES "${TS_BASH_ROOT}"
    "${TS_REFERENCE_DIR}/tree-sitter-bash" "${TS_BASH_REFERENCE_PATCHED}")

add_library(tree_sitter_reference STATIC EXCLUDE_FROM_ALL
    ${TS_RUNTIME_REFERENCE_SOURCES} ${TS_BASH_REFERENCE_SOURCES})
target_compile_definitions(tree_sitter_reference PRIVATE
    _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_reference PRIVATE -w)
target_include_directories(tree_sitter_reference SYSTEM PUBLIC
    "${TS_RUNTIME_DIR}/include" "${TS_BASH_GENERATED}")
target_include_directories(tree_sitter_reference PRIVATE "${TS_RUNTIME_DIR}/src" "${TS_BASH_DIR}")
set_target_properties(tree_sitter_reference PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
