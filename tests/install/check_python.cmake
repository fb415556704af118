# cmake --install of the Python module, then the installed module is
# imported and fits as the built one does:
#  - into a fresh prefix the interpreter does not know, found on PYTHONPATH
#    in the folder the interpreter's scheme names there;
#  - staged in a DESTDIR for the prefixes /usr/local and /usr, into the
#    site folders the interpreter looks in below them (Debian: no doubled
#    "local", dist-packages), found there on PYTHONPATH;
#  - into a fresh virtual environment made with --system-site-packages,
#    imported by its own interpreter without PYTHONPATH.
# BUILD_DIR, WORK (a scratch folder) and PYTHON (the configured interpreter)
# are given.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(fit "import drelk; r = drelk.fit([0.5, 1, 2, 4, 8], [0.62, 0.95, 1.29, 1.55, 1.71], weights='constant:0.01,0.02', model='Vmax*X/(Km+X)', start={'Vmax': 2, 'Km': 0.5}); print(drelk.__file__); print(r.status, round(r.params['Km'], 3))")
execute_process(COMMAND "${PYTHON}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE ver OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${PYTHON}" -c "import site; print(site.getsitepackages()[0])"
                OUTPUT_VARIABLE first_site OUTPUT_STRIP_TRAILING_WHITESPACE)

# One install; `site` is where the module must be, `python` imports it
# from the folder `path` (or without PYTHONPATH when it is empty).
function(check what python site path)
  set(env)
  if(path)
    set(env "PYTHONPATH=${path}")
  endif()
  if(NOT EXISTS "${site}/drelk/__init__.py")
    file(GLOB_RECURSE got RELATIVE "${WORK}" "${WORK}/*/__init__.py")
    message(FATAL_ERROR "${what}: not installed in ${site} (found: ${got})")
  endif()
  file(GLOB so "${site}/drelk/_drelk*.so")
  if(NOT so)
    message(FATAL_ERROR "${what}: no module _drelk in ${site}/drelk")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${env} "${python}" -c "${fit}"
                  WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE out ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^${site}/drelk/__init__.py\n" OR NOT out MATCHES "converged")
    message(FATAL_ERROR "${what}: the installed module: ${rc}\n${out}${err}")
  endif()
endfunction()

function(install_to prefix destdir)
  set(env)
  if(destdir)
    set(env "DESTDIR=${destdir}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${env} "${CMAKE_COMMAND}" --install "${BUILD_DIR}"
                          --prefix "${prefix}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} (DESTDIR ${destdir}): ${rc}\n${out}${err}")
  endif()
  set(install_output "${out}" PARENT_SCOPE)
endfunction()

# A prefix the interpreter does not know: its scheme's folder, and a note.
install_to("${WORK}/prefix" "")
set(site "${WORK}/prefix/lib/python${ver}/site-packages")
if(NOT install_output MATCHES "put that folder on PYTHONPATH")
  message(FATAL_ERROR "no note of the folder to put on PYTHONPATH:\n${install_output}")
endif()
check("fresh prefix" "${PYTHON}" "${site}" "${site}")

# Staged in a DESTDIR, for the prefixes the interpreter looks below.
if(first_site MATCHES "^/usr/local/lib/python${ver}/dist-packages$")
  install_to("/usr/local" "${WORK}/stage")
  check("DESTDIR /usr/local" "${PYTHON}" "${WORK}/stage/usr/local/lib/python${ver}/dist-packages"
        "${WORK}/stage/usr/local/lib/python${ver}/dist-packages")
  if(EXISTS "${WORK}/stage/usr/local/local")
    message(FATAL_ERROR "a doubled local: ${WORK}/stage/usr/local/local")
  endif()
  install_to("/usr" "${WORK}/stage-usr")
  check("DESTDIR /usr" "${PYTHON}" "${WORK}/stage-usr/usr/lib/python3/dist-packages"
        "${WORK}/stage-usr/usr/lib/python3/dist-packages")
else()
  # Another interpreter (not Debian's): its first site folder below its prefix.
  execute_process(COMMAND "${PYTHON}" -c "import sys; print(sys.prefix)"
                  OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE)
  install_to("${prefix}" "${WORK}/stage")
  check("DESTDIR ${prefix}" "${PYTHON}" "${WORK}/stage${first_site}" "${WORK}/stage${first_site}")
endif()

# A fresh virtual environment, its interpreter without PYTHONPATH.
execute_process(COMMAND "${PYTHON}" -m venv --system-site-packages --without-pip "${WORK}/venv"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "python3 -m venv: ${rc}\n${err}")
endif()
install_to("${WORK}/venv" "")
if(install_output MATCHES "PYTHONPATH")
  message(FATAL_ERROR "a note of PYTHONPATH for a venv:\n${install_output}")
endif()
check("venv" "${WORK}/venv/bin/python" "${WORK}/venv/lib/python${ver}/site-packages" "")
file(REMOVE_RECURSE "${WORK}")
