# cmake --install into a fresh prefix, then the installed program, its
# manual page and its examples are used from there.
include("${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake")

set(doc "${PREFIX}/share/doc/drelk")
foreach(f bin/drelk share/man/man1/drelk.1 share/doc/drelk/README.md
          share/doc/drelk/docs/fit.md share/doc/drelk/docs/images/michaelis-fit.png
          share/doc/drelk/examples/line.dat share/doc/drelk/examples/line.answers
          share/doc/drelk/examples/michaelis.models share/doc/drelk/examples/read_results.py)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/bin/drelk" --version OUTPUT_VARIABLE v RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT v STREQUAL "drelk 1.0.0\n")
  message(FATAL_ERROR "installed drelk --version: ${rc} '${v}'")
endif()

# The installed example with --json, read by the installed Python snippet.
set(work "${PREFIX}/run")
file(MAKE_DIRECTORY "${work}")
file(COPY "${doc}/examples/line.dat" DESTINATION "${work}")
execute_process(COMMAND "${PREFIX}/bin/drelk" --json fits.jsonl line.dat
                WORKING_DIRECTORY "${work}" INPUT_FILE "${doc}/examples/line.answers"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed example session: ${rc}")
endif()
find_program(PYTHON3 python3 REQUIRED)
execute_process(COMMAND "${PYTHON3}" "${doc}/examples/read_results.py" fits.jsonl
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "polynomial \\| converged" OR
   NOT out MATCHES "A1 = 2\\.4376662[0-9]* \\+- 0\\.0345736")
  message(FATAL_ERROR "read_results.py: ${rc}\n${out}")
endif()

# drelk fit on the installed Michaelis-Menten example, in one command.
execute_process(COMMAND "${PREFIX}/bin/drelk" fit "${doc}/examples/michaelis.csv" --x conc
                        --sx sconc --y rate --sy srate --model "Vmax*X/(Km+X)"
                        --start Vmax=2,Km=1
                WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Vmax         2\\.496393480E\\+00" OR
   NOT out MATCHES "status     converged")
  message(FATAL_ERROR "installed drelk fit: ${rc}\n${out}")
endif()

# The manual page formats without warnings where groff is installed.
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -P-cbou "${PREFIX}/share/man/man1/drelk.1"
                  OUTPUT_VARIABLE page ERROR_VARIABLE warnings RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR NOT page MATCHES "SYNOPSIS")
    message(FATAL_ERROR "drelk.1: ${rc}\n${warnings}")
  endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install into ${PREFIX}: bin/drelk, share/man/man1/drelk.1, share/doc/drelk: ok")
