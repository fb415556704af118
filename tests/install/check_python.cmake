# cmake --install into a fresh prefix, then the installed Python module is
# imported from the prefix's site-packages and fits the Michaelis-Menten
# example as the built module does.
include("${CMAKE_CURRENT_LIST_DIR}/install_into_prefix.cmake")
set(site "${PREFIX}/${SITE}")
if(NOT EXISTS "${site}/drelk/__init__.py")
  message(FATAL_ERROR "not installed: ${SITE}/drelk/__init__.py")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "PYTHONPATH=${site}" "${PYTHON}" -c
          "import drelk; r = drelk.fit([0.5, 1, 2, 4, 8], [0.62, 0.95, 1.29, 1.55, 1.71], weights='constant:0.01,0.02', model='Vmax*X/(Km+X)', start={'Vmax': 2, 'Km': 0.5}); print(drelk.__file__); print(r.status, round(r.params['Km'], 3))"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^${site}/drelk/__init__.py\n" OR NOT out MATCHES "converged")
  message(FATAL_ERROR "installed module: ${rc}\n${out}")
endif()
