# The registry of test suites: every suite is registered here once, through pv_test (or
# pv_python_test, or gtest_discover_tests for the unit cases), with ctest labels that name
# its kind. scripts/test, scripts/test-win and scripts/test-package run what they run
# through ctest, chosen by name or label (`ctest --test-dir build -N` lists all of them).
#
# Labels: the everyday suites carry their folder's name (unit, process, e2e, board, faults,
# assets, valgrind; compat for the second run on sdl12-compat; style, the style check).
# The suites of the whole run beyond them, and the benchmarks (tests/whole), are opt-in: a
# plain ctest leaves them out (ctest shows them as "Not Run (Disabled)"), since they build
# packages and other builds, take most of an hour or need root. PINVISTA_SUITES turns
# them on: "all", or a comma list of their labels (whole: what scripts/test runs; package,
# cross, reproducible, autopkgtest, asan, fuzz, win, chain, debian13, bench; setup: a
# fixture that builds what a suite needs).

# The shared Python test harness: on PYTHONPATH for every Python suite (and for the
# scripts' runs of the harness, which go through ctest).
set(PV_HARNESS_DIRS ${PROJECT_SOURCE_DIR}/tests/harness)

# The interpreter: Debian's, whose modules scripts/setup installs (python3-pil ...), ahead
# of any other one earlier on PATH (pyenv's shims, say); -DPython3_ROOT_DIR= chooses another.
if(NOT DEFINED Python3_ROOT_DIR)
  set(Python3_ROOT_DIR /usr)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# pv_test(NAME name COMMAND command... [WORKING_DIRECTORY dir] [LABELS label...]
#         [ENV VAR=value...] [PYTHONPATH dir...] [TIMEOUT seconds] [OPT_IN]
#         [FIXTURES_SETUP fixture...] [FIXTURES_REQUIRED fixture...] [SKIP_RETURN_CODE n]
#         [CPUS n | WAITS] [COST n] [RESOURCE_LOCK name...])
# One ctest entry. Its environment has the harness (and any PYTHONPATH folders given) on
# PYTHONPATH, PYTHONDONTWRITEBYTECODE=1, and PV_PYTHON, the interpreter CMake found, for
# the shell runners. LABELS default to the name of the calling folder. OPT_IN: left out
# unless PINVISTA_SUITES names it (above).
# What it takes of the machine, for the whole run's schedule (scripts/test --all gives
# ctest a resource file of as many cpu slots as the machine has cores, and a few net
# slots): CPUS n cpu slots (default 1; PV_JOBS=n in its environment, the jobs its builds
# may run), or WAITS: a step that makes a root or an image, mostly waiting on the network
# and dpkg, which takes a net slot and no cpu slot and runs niced, so that it soaks up the
# cores the suites leave idle without slowing them (their timing checks included). A plain
# ctest, without the resource file, ignores the slots. COST: ctest starts the costlier
# first (before it has times of its own from an earlier run), so the long chains of the
# whole run start early and the short suites fill in around them.
function(pv_test)
  cmake_parse_arguments(arg "OPT_IN;WAITS" "NAME;WORKING_DIRECTORY;TIMEOUT;SKIP_RETURN_CODE;CPUS;COST"
                        "COMMAND;LABELS;ENV;PYTHONPATH;FIXTURES_SETUP;FIXTURES_REQUIRED;RESOURCE_LOCK" ${ARGN})
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "pv_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_LABELS)
    get_filename_component(arg_LABELS ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  string(JOIN ":" pythonpath ${arg_PYTHONPATH} ${PV_HARNESS_DIRS})
  if(NOT arg_CPUS)
    set(arg_CPUS 1)
  endif()
  if(arg_WAITS)
    set(resources "net:1")
    set(arg_COMMAND nice -n 10 ${arg_COMMAND})
  else()
    set(resources "cpu:${arg_CPUS}")
    list(APPEND arg_ENV PV_JOBS=${arg_CPUS})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  set_tests_properties(${arg_NAME} PROPERTIES
    LABELS "${arg_LABELS}"
    ENVIRONMENT "${arg_ENV};PYTHONPATH=${pythonpath};PYTHONDONTWRITEBYTECODE=1;PV_PYTHON=${Python3_EXECUTABLE}")
  set_tests_properties(${arg_NAME} PROPERTIES RESOURCE_GROUPS "${resources}")
  foreach(p TIMEOUT FIXTURES_SETUP FIXTURES_REQUIRED SKIP_RETURN_CODE RESOURCE_LOCK COST)
    if(arg_${p})
      set_tests_properties(${arg_NAME} PROPERTIES ${p} "${arg_${p}}")
    endif()
  endforeach()
  if(arg_OPT_IN)
    set_property(GLOBAL APPEND PROPERTY PV_OPT_IN_TESTS ${arg_NAME})
    set_property(GLOBAL PROPERTY PV_OPT_IN_LABELS_${arg_NAME} ${arg_LABELS})
  endif()
endfunction()

# pv_opt_in_gate(): after the last opt-in suite, the file ctest reads each time it runs
# that disables those PINVISTA_SUITES does not name. A folder's own include files come
# before its tests in its CTestTestfile, so the gate is the include file of a folder below
# the last one (cmake/opt-in), which ctest reads after them.
function(pv_opt_in_gate)
  get_property(tests GLOBAL PROPERTY PV_OPT_IN_TESTS)
  set(gate ${CMAKE_BINARY_DIR}/opt-in-gate.cmake)
  file(WRITE ${gate}
    "# Generated by cmake/testing.cmake: the opt-in suites PINVISTA_SUITES does not name.\n"
    "string(REPLACE \",\" \";\" _pv_wanted \"\$ENV{PINVISTA_SUITES}\")\n"
    "macro(_pv_gate name)\n"
    "  set(_pv_on OFF)\n"
    "  foreach(_pv_label all \${ARGN})\n"
    "    list(FIND _pv_wanted \${_pv_label} _pv_at)\n"
    "    if(NOT _pv_at EQUAL -1)\n"
    "      set(_pv_on ON)\n"
    "    endif()\n"
    "  endforeach()\n"
    "  if(NOT _pv_on)\n"
    "    set_tests_properties(\${name} PROPERTIES DISABLED TRUE)\n"
    "  endif()\n"
    "endmacro()\n")
  foreach(test ${tests})
    get_property(labels GLOBAL PROPERTY PV_OPT_IN_LABELS_${test})
    string(REPLACE ";" " " labels "${labels}")
    file(APPEND ${gate} "_pv_gate(${test} ${labels})\n")
  endforeach()
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/opt-in ${CMAKE_BINARY_DIR}/opt-in)
endfunction()

# sdl12-compat (SDL 1.2 over SDL 2, the libSDL-1.2 of current distributions): Debian 12
# has it in a folder of its own (libsdl1.2-compat), Debian 13 has it as the system's SDL 1.2
# (and that folder, of links to it).
# The window tests and the fault table run a second time on it (pv_python_test's COMPAT),
# and check there that it is the one loaded (tests/harness/pvtest.py, which finds it the same
# way). Its files are numbered from 1.2.50; classic SDL 1.2's is libSDL-1.2.so.0.11.4.
set(_pv_compat_dir "")
foreach(folder /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/sdl12-compat
               /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT _pv_compat_dir AND EXISTS ${folder}/libSDL-1.2.so.0)
    get_filename_component(_pv_file ${folder}/libSDL-1.2.so.0 REALPATH)
    if(_pv_file MATCHES "libSDL-1\\.2\\.so\\.1\\.2\\.([0-9]+)$" AND CMAKE_MATCH_1 GREATER_EQUAL 50)
      set(_pv_compat_dir ${folder})
    endif()
  endif()
endforeach()
set(PV_SDL12_COMPAT_DIR "${_pv_compat_dir}" CACHE PATH
    "Folder of sdl12-compat's libSDL-1.2.so.0 (empty: no second run)")

# A Python unittest module of the calling folder as one ctest entry: pv_python_test(NAME
# MODULE [COMPAT] [TIMEOUT seconds] [ENV VAR=value...]). Default time-out 300 s. COMPAT: in
# the plain build, also NAME_compat, the same module with the program on sdl12-compat.
function(pv_python_test name module)
  cmake_parse_arguments(arg "COMPAT" "TIMEOUT" "ENV" ${ARGN})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(command ${Python3_EXECUTABLE} -m unittest -v ${module})
  pv_test(NAME ${name} COMMAND ${command}
          LABELS ${folder} TIMEOUT ${arg_TIMEOUT} ENV ${arg_ENV})
  if(arg_COMPAT AND NOT PINVISTA_SANITIZE AND PV_SDL12_COMPAT_DIR)
    pv_test(NAME ${name}_compat COMMAND ${command}
            LABELS ${folder} compat TIMEOUT ${arg_TIMEOUT}
            ENV ${arg_ENV} PINVISTA_SDL_LIBDIR=${PV_SDL12_COMPAT_DIR})
  endif()
endfunction()
