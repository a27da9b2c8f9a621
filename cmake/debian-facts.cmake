# Debian's facts for CMake: the reader of scripts/lib/debian-facts (the releases and
# architectures the project builds for, and how the machine's own are found).
set(PV_DEBIAN_FACTS ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/debian-facts)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PV_DEBIAN_FACTS})

# pv_debian_fact(OUT KIND [KEY]): without KEY, the first field of each line of KIND (the
# releases' codenames, the architectures); with KEY, the fields after KEY on its line.
function(pv_debian_fact out kind)
  file(STRINGS ${PV_DEBIAN_FACTS} lines REGEX "^${kind} ")
  set(found)
  foreach(line ${lines})
    string(REGEX REPLACE " +" ";" fields "${line}")
    list(GET fields 1 first)
    if(ARGC EQUAL 2)
      list(APPEND found ${first})
    elseif(first STREQUAL ARGV2)
      list(SUBLIST fields 2 -1 found)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# pv_debian_own(RELEASE ARCH): the machine's own release and architecture, each empty
# when it has none.
function(pv_debian_own release_out arch_out)
  file(STRINGS ${PV_DEBIAN_FACTS} lines REGEX "^own-(release|arch) ")
  set(release "")
  foreach(line ${lines})
    string(REGEX REPLACE " +" ";" fields "${line}")
    list(POP_FRONT fields kind)
    if(kind STREQUAL own-release)
      list(GET fields 0 file)
      list(GET fields 1 field)
      if(EXISTS ${file})
        file(STRINGS ${file} value REGEX "^${field}=")
        string(REGEX REPLACE "^${field}=\"?([^\"]*)\"?$" "\\1" release "${value}")
      endif()
    else()
      execute_process(COMMAND ${fields} OUTPUT_VARIABLE arch
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        set(arch "")
      endif()
    endif()
  endforeach()
  set(${release_out} ${release} PARENT_SCOPE)
  set(${arch_out} ${arch} PARENT_SCOPE)
endfunction()
