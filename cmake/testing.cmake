# The registry of test suites: its functions. Every suite is registered once, in the
# CMakeLists.txt of its folder (tests/whole for the opt-in ones), through pv_test (or
# pv_python_test, or gtest_discover_tests for the unit cases), with ctest labels that name
# its kind, and its tiers and needs. scripts/test, scripts/test-win and scripts/test-package
# run what they run through ctest, chosen by name or label (`ctest --test-dir build -N`
# lists all of them); scripts/test, scripts/setup --for and scripts/test-debian13 read the
# tiers and needs from build/suites.txt (pv_registry_close).
#
# Labels: the everyday suites carry their folder's name (unit, process, e2e, board, faults,
# assets, valgrind; compat for the second run on sdl12-compat; style, the style check).
# The suites of the whole run beyond them, and the benchmarks (tests/whole), are opt-in: a
# plain ctest leaves them out (ctest shows them as "Not Run (Disabled)"), since they build
# packages and other builds, take most of an hour or need root. PINVISTA_SUITES turns
# them on: "all", or a comma list of their labels (whole: what scripts/test --all runs;
# setup: a fixture that builds what a suite needs; the others name their group,
# tests/whole).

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
#         [ENV VAR=value...] [PYTHONPATH dir...] [OPT_IN] [ROOT | BUILD]
#         [TIER tier...] [NEEDS root|sudo|network...]
#         [FIXTURES_SETUP fixture...] [FIXTURES_REQUIRED fixture...] [SKIP_RETURN_CODE n]
#         [RESOURCE_LOCK name...] [CPUS n] [TIMEOUT seconds] [COST n])
# One ctest entry. Its environment has the harness (and any PYTHONPATH folders given) on
# PYTHONPATH, PYTHONDONTWRITEBYTECODE=1, and PV_PYTHON, the interpreter CMake found, for
# the shell runners. LABELS default to the name of the calling folder. OPT_IN: left out
# unless PINVISTA_SUITES names it (above).
# What the entry is and needs, for scripts/test, scripts/setup and scripts/test-debian13,
# which read them from the registry's file (pv_registry_close): TIER the tiers of
# scripts/setup (scripts/deps/TIER.txt) it needs beyond the default one; NEEDS root (uid
# 0), sudo (root, or sudo without a password) or network (Debian's archive or the web
# while it runs). An entry takes those of the fixtures it requires too.
# Its kind sets what it takes of the machine (the schedule, below) unless it names it:
#   a suite         CPUS 1; TIMEOUT 1200 when it is labelled whole.
#   ROOT            a fixture (label setup, opt-in) that makes a Debian root or an image,
#                   mostly waiting on the network and dpkg: a net slot and no cpu slot,
#                   run niced; TIMEOUT 1800.
#   BUILD           a fixture (label setup, opt-in) that builds what its suites take:
#                   CPUS 2; TIMEOUT 1800.
#   COST            by its first TIER and its kind, from the schedule's table below.
# An entry of cpu slots has PV_JOBS=CPUS in its environment (the jobs its builds may run).
#
# The whole run's schedule. scripts/test --all runs every suite in one ctest, side by side,
# with a resource file of as many cpu slots as the machine has cores and ten net slots
# (every root and image of a run from empty caches at once); a plain ctest, without that
# file, ignores the slots. So the niced roots and images soak up the cores the suites
# leave idle without slowing them (their timing checks included), and the suites keep to
# the cores. The fixtures split each long suite at its waits: the clean roots and the
# guests' images are steps of their own, so a build starts as soon as its root is there.
# Among the entries ready at once, ctest starts the heads of the longest chains of
# fixtures and DEPENDS first, then those of a higher COST (scripts/test drops the times
# ctest kept from an earlier run, so the order is always this one):
#   1000        the foreign guests' images, whose programs run under qemu-user: the
#               longest steps of the run;
#   900         the Debian 13 proof's root and set-up (mostly dpkg, one job), and 800
#               its suites, which wait for the package builds (DEPENDS, tests/whole);
#   700, 650    the build roots of the machine's architecture, then the cross ones; 600
#               the testbeds and the native guest's image;
#   550, 500    the package builds, which the rest waits on, Debian 12's first (the
#               guests wait on it); 400 the guests, 300 the package suites;
#   0           the everyday suites, which hold their cores while mostly waiting on the
#               boards' lines and the windows: early, while the niced roots and images
#               can still take what they leave idle;
#   -50, -100   the Windows build and its suites; the sanitizer build, the fuzz run and
#               the chain-order suite last: run early, they put the Debian 13 set-up,
#               whose one slot the package builds wait for, three minutes later (an entry
#               of 2 cpu slots starts only when no entry of one slot is ready to take a
#               freed slot).
# The guests and the Debian 13 proof's suites run two jobs each (a guest's two vCPUs, the
# proof's own scripts/test) but wait on the boards' lines and the windows a third of the
# time: measured on 2 cores once the roots were made, they kept the machine two-thirds busy
# alone, so they take one slot each and run two at a time, or beside a build of one job.
# Started before the package builds, the proof's one slot kept them, two slots each and
# waited on by every guest and package suite, from starting (on 2 cores: 500 s).
# Every entry of the whole run has a TIMEOUT of a few times its length on 2 cores from
# empty caches, so that a hang fails with its name.
# The table: COST by tier, for a ROOT, a BUILD and a suite ("-": none).
set(_pv_cost_package 700 500 300)
set(_pv_cost_guest 600 - 400)
set(_pv_cost_debian13 900 900 800)
set(_pv_cost_win - -50 -50)
set(_pv_cost_fuzz - - -100)
function(pv_test)
  cmake_parse_arguments(arg "OPT_IN;ROOT;BUILD" "NAME;WORKING_DIRECTORY;TIMEOUT;SKIP_RETURN_CODE;CPUS;COST"
                        "COMMAND;LABELS;ENV;PYTHONPATH;FIXTURES_SETUP;FIXTURES_REQUIRED;RESOURCE_LOCK;TIER;NEEDS" ${ARGN})
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "pv_test: NAME and COMMAND are required")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT arg_LABELS)
    get_filename_component(arg_LABELS ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  foreach(need ${arg_NEEDS})
    if(NOT need MATCHES "^(root|sudo|network)$")
      message(FATAL_ERROR "pv_test ${arg_NAME}: NEEDS takes root, sudo or network, not ${need}")
    endif()
  endforeach()
  foreach(tier ${arg_TIER})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/scripts/deps/${tier}.txt)
      message(FATAL_ERROR "pv_test ${arg_NAME}: no tier ${tier} (scripts/deps/${tier}.txt)")
    endif()
  endforeach()
  # The kind's defaults; column: its place in the schedule's table.
  if(arg_ROOT OR arg_BUILD)
    set(arg_OPT_IN TRUE)
    list(PREPEND arg_LABELS setup)
    if(NOT arg_TIMEOUT)
      set(arg_TIMEOUT 1800)
    endif()
  endif()
  if(arg_ROOT)
    set(column 0)
  elseif(arg_BUILD)
    set(column 1)
    if(NOT arg_CPUS)
      set(arg_CPUS 2)
    endif()
  else()
    set(column 2)
    if(NOT arg_TIMEOUT AND "whole" IN_LIST arg_LABELS)
      set(arg_TIMEOUT 1200)
    endif()
  endif()
  if(NOT DEFINED arg_COST AND arg_TIER)
    list(GET arg_TIER 0 tier)
    if(DEFINED _pv_cost_${tier})
      list(GET _pv_cost_${tier} ${column} cost)
      if(NOT cost STREQUAL "-")
        set(arg_COST ${cost})
      endif()
    endif()
  endif()
  if(NOT arg_CPUS)
    set(arg_CPUS 1)
  endif()
  string(JOIN ":" pythonpath ${arg_PYTHONPATH} ${PV_HARNESS_DIRS})
  if(arg_ROOT)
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
  set_property(GLOBAL APPEND PROPERTY PV_TESTS ${arg_NAME})
  foreach(p LABELS TIER NEEDS FIXTURES_SETUP FIXTURES_REQUIRED)
    set_property(GLOBAL PROPERTY PV_${p}_${arg_NAME} ${arg_${p}})
  endforeach()
  if(arg_OPT_IN)
    set_property(GLOBAL APPEND PROPERTY PV_OPT_IN_TESTS ${arg_NAME})
  endif()
endfunction()

# The registry's file, build/suites.txt, for the scripts: each entry of pv_test (not the
# unit cases, which need no tier), with its tiers and needs and those of the fixtures it
# requires, and those of theirs.
function(_pv_write_registry)
  get_property(tests GLOBAL PROPERTY PV_TESTS)
  foreach(test ${tests})
    get_property(setups GLOBAL PROPERTY PV_FIXTURES_SETUP_${test})
    foreach(fixture ${setups})
      set(maker_${fixture} ${test})
    endforeach()
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/suites.txt)
  file(WRITE ${file}
    "# Generated by cmake/testing.cmake: the suites of the registry, one a line, and what\n"
    "# each needs (its fixtures' needs included): NAME LABELS TIERS NEEDS, tab-separated,\n"
    "# each a comma list, \"-\" for none.\n")
  foreach(test ${tests})
    get_property(tiers GLOBAL PROPERTY PV_TIER_${test})
    get_property(needs GLOBAL PROPERTY PV_NEEDS_${test})
    get_property(todo GLOBAL PROPERTY PV_FIXTURES_REQUIRED_${test})
    set(seen "")
    while(todo)
      list(POP_FRONT todo fixture)
      if(fixture IN_LIST seen OR NOT DEFINED maker_${fixture})
        continue()
      endif()
      list(APPEND seen ${fixture})
      set(maker ${maker_${fixture}})
      get_property(more GLOBAL PROPERTY PV_TIER_${maker})
      list(APPEND tiers ${more})
      get_property(more GLOBAL PROPERTY PV_NEEDS_${maker})
      list(APPEND needs ${more})
      get_property(more GLOBAL PROPERTY PV_FIXTURES_REQUIRED_${maker})
      list(APPEND todo ${more})
    endwhile()
    get_property(labels GLOBAL PROPERTY PV_LABELS_${test})
    set(line ${test})
    foreach(field labels tiers needs)
      list(REMOVE_DUPLICATES ${field})
      string(JOIN "," value ${${field}})
      if(value STREQUAL "")
        set(value -)
      endif()
      string(APPEND line "\t${value}")
    endforeach()
    file(APPEND ${file} "${line}\n")
  endforeach()
endfunction()

# pv_registry_close(): after the last suite, the registry's file (above), and the gate: the
# file ctest reads each time it runs that disables the opt-in suites PINVISTA_SUITES does
# not name. A folder's own include files come before its tests in its CTestTestfile, so
# the gate is the include file of a folder below the last one (cmake/opt-in), which ctest
# reads after them.
function(pv_registry_close)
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
    get_property(labels GLOBAL PROPERTY PV_LABELS_${test})
    string(REPLACE ";" " " labels "${labels}")
    file(APPEND ${gate} "_pv_gate(${test} ${labels})\n")
  endforeach()
  add_subdirectory(${PROJECT_SOURCE_DIR}/cmake/opt-in ${CMAKE_BINARY_DIR}/opt-in)
  _pv_write_registry()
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
