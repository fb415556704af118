# cmake --install into a fresh prefix, then a project of its own finds the
# library with find_package(drelk), builds the example program of docs/library.md
# against drelk::drelk and runs it.
include("${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake")
file(GLOB_RECURSE config "${PREFIX}/*/drelkConfig.cmake")
file(GLOB_RECURSE library "${PREFIX}/*/libdrelk.so")
if(NOT EXISTS "${PREFIX}/include/drelk/fit.h" OR NOT config OR NOT library)
  message(FATAL_ERROR "not installed: include/drelk/fit.h, libdrelk.so or drelkConfig.cmake")
endif()
# Only the library's interface is installed: no header of the program.
file(GLOB_RECURSE headers RELATIVE "${PREFIX}/include" "${PREFIX}/include/*")
list(SORT headers)
if(NOT headers STREQUAL "drelk/fit.h;drelk/solver.h")
  message(FATAL_ERROR "installed headers: ${headers}")
endif()

# The example program, as docs/library.md shows it.
file(READ "${SOURCE_DIR}/docs/library.md" readme)
string(FIND "${readme}" "<!-- library example:" at)
if(at LESS 0)
  message(FATAL_ERROR "docs/library.md: no library example")
endif()
string(SUBSTRING "${readme}" ${at} -1 rest)
string(FIND "${rest}" "```cpp\n" open)
math(EXPR open "${open} + 7")
string(SUBSTRING "${rest}" ${open} -1 rest)
string(FIND "${rest}" "```" close)
string(SUBSTRING "${rest}" 0 ${close} program)

set(project "${PREFIX}/consumer")
file(MAKE_DIRECTORY "${project}")
file(WRITE "${project}/example.cpp" "${program}")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
find_package(drelk 1.0 REQUIRED)
add_executable(example example.cpp)
target_link_libraries(example PRIVATE drelk::drelk)
")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
                        "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_CXX_COMPILER=${CXX}"
                        "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure against the installed library: ${rc}\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${project}/build"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build against the installed library: ${rc}\n${out}")
endif()
execute_process(COMMAND "${project}/build/example" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
# The fit converges at Vmax = 2.10, Km = 0.68 (the data of the example).
if(NOT rc EQUAL 0 OR NOT out MATCHES "status: converged" OR
   NOT out MATCHES "Vmax  = 2\\.[0-9]+ \\+- 0\\.0" OR NOT out MATCHES "Km    = 0\\.[0-9]+ \\+- 0\\.0")
  message(FATAL_ERROR "the example program: ${rc}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "find_package(drelk) from another project, the example of docs/library.md: ok\n${out}")
