# The Windows build's media libraries and entry glue (included by the root CMakeLists.txt
# when building for Windows).
#
# Interface:
#   PV_WIN_PREFIX   prefix with SDL 1.2 and SDL_mixer 1.2 for Windows (scripts/build-win
#                   builds one); also searched for a real SDL_image and SDL_ttf.
#   PV_WIN_COMPAT   AUTO (default): use the real SDL_image/SDL_ttf when the prefix holds
#                   both, else our own layer from win/compat; ON: always ours; OFF: never.
#   fills pv_sdl; pv_win32_entry(target) adds SDLmain (console subsystem) and copies the
#   DLLs the program needs beside it; pv_win32_resources(target) adds the program's icon,
#   version information and manifest.
set(PV_WIN_PREFIX "${PV_WIN_PREFIX}" CACHE PATH "Prefix holding SDL 1.2 and SDL_mixer for Windows")
set(PV_WIN_COMPAT AUTO CACHE STRING "Our own SDL_image/SDL_ttf layer: AUTO, ON or OFF")
set_property(CACHE PV_WIN_COMPAT PROPERTY STRINGS AUTO ON OFF)
if(NOT PV_WIN_PREFIX OR NOT EXISTS "${PV_WIN_PREFIX}/include/SDL/SDL.h")
  message(FATAL_ERROR "PV_WIN_PREFIX must name a prefix with include/SDL/SDL.h "
                      "(scripts/build-win builds one)")
endif()

# A new prefix (the chain rebuilt under a new key) must not keep the old one's libraries.
if(NOT PV_WIN_PREFIX STREQUAL "${_PV_WIN_PREFIX_SEEN}")
  foreach(v SDL SDLMAIN MIXER REAL_IMAGE REAL_TTF png16 jpeg freetype z)
    unset(PV_WIN_${v}_LIB CACHE)
  endforeach()
  set(_PV_WIN_PREFIX_SEEN "${PV_WIN_PREFIX}" CACHE INTERNAL "")
endif()
set(_pv_paths PATHS ${PV_WIN_PREFIX} PATH_SUFFIXES lib NO_DEFAULT_PATH)
find_library(PV_WIN_SDL_LIB NAMES SDL.dll SDL ${_pv_paths})
find_library(PV_WIN_SDLMAIN_LIB NAMES SDLmain ${_pv_paths})
find_library(PV_WIN_MIXER_LIB NAMES SDL_mixer.dll SDL_mixer ${_pv_paths})
find_library(PV_WIN_REAL_IMAGE_LIB NAMES SDL_image.dll SDL_image ${_pv_paths})
find_library(PV_WIN_REAL_TTF_LIB NAMES SDL_ttf.dll SDL_ttf ${_pv_paths})
foreach(v PV_WIN_SDL_LIB PV_WIN_SDLMAIN_LIB PV_WIN_MIXER_LIB)
  if(NOT ${v})
    message(FATAL_ERROR "${v}: not found in ${PV_WIN_PREFIX}/lib")
  endif()
endforeach()
set(PV_WIN_SDL_INCLUDE ${PV_WIN_PREFIX}/include/SDL)

set(_pv_real_found OFF)
if(PV_WIN_REAL_IMAGE_LIB AND PV_WIN_REAL_TTF_LIB AND EXISTS ${PV_WIN_SDL_INCLUDE}/SDL_image.h
   AND EXISTS ${PV_WIN_SDL_INCLUDE}/SDL_ttf.h)
  set(_pv_real_found ON)
endif()
if(PV_WIN_COMPAT STREQUAL "ON" OR (PV_WIN_COMPAT STREQUAL "AUTO" AND NOT _pv_real_found))
  set(PV_WIN_USE_COMPAT ON)
elseif(_pv_real_found)
  set(PV_WIN_USE_COMPAT OFF)
else()
  message(FATAL_ERROR "PV_WIN_COMPAT=OFF but no SDL_image and SDL_ttf for Windows in ${PV_WIN_PREFIX}")
endif()

add_library(pv_compat_sdl INTERFACE)
target_include_directories(pv_compat_sdl INTERFACE ${PV_WIN_SDL_INCLUDE})
target_link_libraries(pv_compat_sdl INTERFACE ${PV_WIN_SDL_LIB})

if(PV_WIN_USE_COMPAT)
  message(STATUS "SDL_image and SDL_ttf: our own layer (win/compat)")
  # The public headers of the real libraries, from Debian's -dev packages; copied alone so
  # that none of the Linux SDL headers beside them can shadow the Windows ones.
  set(PV_COMPAT_HEADER_SOURCE /usr/include/SDL CACHE PATH "Folder with SDL_image.h and SDL_ttf.h")
  set(PV_COMPAT_HEADER_DIR ${CMAKE_BINARY_DIR}/compat-include)
  file(MAKE_DIRECTORY ${PV_COMPAT_HEADER_DIR})
  foreach(h SDL_image.h SDL_ttf.h)
    if(NOT EXISTS ${PV_COMPAT_HEADER_SOURCE}/${h})
      message(FATAL_ERROR "${h} not in ${PV_COMPAT_HEADER_SOURCE} (Debian: libsdl-image1.2-dev, libsdl-ttf2.0-dev)")
    endif()
    configure_file(${PV_COMPAT_HEADER_SOURCE}/${h} ${PV_COMPAT_HEADER_DIR}/${h} COPYONLY)
  endforeach()
  foreach(dep png16 jpeg freetype z)
    find_library(PV_WIN_${dep}_LIB NAMES ${dep} ${_pv_paths})
    if(NOT PV_WIN_${dep}_LIB)
      message(FATAL_ERROR "lib${dep}.a not found in ${PV_WIN_PREFIX}/lib")
    endif()
  endforeach()
  add_library(pv_compat_png INTERFACE)
  target_include_directories(pv_compat_png INTERFACE ${PV_WIN_PREFIX}/include)
  target_link_libraries(pv_compat_png INTERFACE ${PV_WIN_png16_LIB} ${PV_WIN_z_LIB})
  add_library(pv_compat_jpeg INTERFACE)
  target_include_directories(pv_compat_jpeg INTERFACE ${PV_WIN_PREFIX}/include)
  target_link_libraries(pv_compat_jpeg INTERFACE ${PV_WIN_jpeg_LIB})
  add_library(pv_compat_freetype INTERFACE)
  target_include_directories(pv_compat_freetype INTERFACE ${PV_WIN_PREFIX}/include/freetype2)
  target_link_libraries(pv_compat_freetype INTERFACE ${PV_WIN_freetype_LIB} ${PV_WIN_z_LIB})
  add_subdirectory(${CMAKE_SOURCE_DIR}/win/compat ${CMAKE_BINARY_DIR}/win-compat)
  set(_pv_image pv_SDL_image)
  set(_pv_ttf pv_SDL_ttf)
else()
  message(STATUS "SDL_image and SDL_ttf: ${PV_WIN_REAL_IMAGE_LIB}, ${PV_WIN_REAL_TTF_LIB}")
  set(_pv_image ${PV_WIN_REAL_IMAGE_LIB})
  set(_pv_ttf ${PV_WIN_REAL_TTF_LIB})
endif()

target_link_libraries(pv_sdl INTERFACE ${_pv_image} ${_pv_ttf} ${PV_WIN_MIXER_LIB} pv_compat_sdl)

find_program(PV_WIN_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump objdump)

# A console-subsystem program: standard output works when started from a console or with
# its output redirected (as the tests run it under wine), and a double-click opens a
# console window that shows the program's messages. SDLmain's WinMain still builds argv
# and calls SDL_main; mingw's own main calls WinMain, so -lmingw32 comes before -lSDLmain.
function(pv_win32_entry target)
  target_link_libraries(${target} PRIVATE ${_pv_image} ${_pv_ttf} ${PV_WIN_MIXER_LIB}
                        mingw32 ${PV_WIN_SDLMAIN_LIB} ${PV_WIN_SDL_LIB})
  target_link_options(${target} PRIVATE -mconsole -static-libgcc -static-libstdc++)
  # Every DLL it imports, found in the build folder or the prefix, goes beside it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${PV_WIN_OBJDUMP} -DBINARY=$<TARGET_FILE:${target}>
            -DDEST=$<TARGET_FILE_DIR:${target}>
            "-DSEARCH=${CMAKE_BINARY_DIR};${PV_WIN_PREFIX}/bin;${PV_WIN_PREFIX}/lib"
            -P ${CMAKE_SOURCE_DIR}/win/copy-dlls.cmake
    VERBATIM)
endfunction()

# The program's resources (win/pinvista.rc, compiled by windres): the icon, made here by
# icotool (icoutils) from the pictures of the Linux icons at the four sizes Windows uses
# (16, 32 and 48 stored as bitmaps, which every Windows reads, 256 as PNG, as Vista and later
# take it); the version information, from the project's one version (project() in the root
# CMakeLists.txt); the manifest.
enable_language(RC)
find_program(PV_ICOTOOL icotool)
if(NOT PV_ICOTOOL)
  message(FATAL_ERROR "icotool not found (Debian: icoutils; scripts/setup win installs it)")
endif()
set(PV_WIN_RES_DIR ${CMAKE_BINARY_DIR}/win-res)
set(PV_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
configure_file(${CMAKE_SOURCE_DIR}/win/pinvista.manifest.in ${PV_WIN_RES_DIR}/pinvista.manifest @ONLY)
file(CONFIGURE OUTPUT ${PV_WIN_RES_DIR}/pinvista-version.h CONTENT [[
#define PV_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define PV_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define PV_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define PV_VERSION_STRING "@PROJECT_VERSION@"
]] @ONLY)
set(_pv_icon_pngs)
foreach(size 16 32 48 256)
  list(APPEND _pv_icon_pngs ${CMAKE_SOURCE_DIR}/assets/pinvista-${size}.png)
endforeach()
list(GET _pv_icon_pngs 3 _pv_icon_256)
list(REMOVE_AT _pv_icon_pngs 3)
add_custom_command(OUTPUT ${PV_WIN_RES_DIR}/pinvista.ico
  COMMAND ${PV_ICOTOOL} -c -o ${PV_WIN_RES_DIR}/pinvista.ico ${_pv_icon_pngs} -r ${_pv_icon_256}
  DEPENDS ${_pv_icon_pngs} ${_pv_icon_256} VERBATIM)

# pv_win32_resources(target): win/pinvista.rc into the target.
function(pv_win32_resources target)
  set(rc ${CMAKE_SOURCE_DIR}/win/pinvista.rc)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES INCLUDE_DIRECTORIES ${PV_WIN_RES_DIR}
    OBJECT_DEPENDS "${PV_WIN_RES_DIR}/pinvista.ico;${PV_WIN_RES_DIR}/pinvista.manifest;${PV_WIN_RES_DIR}/pinvista-version.h")
endfunction()

# Windows-only test tools (tests/win), built on demand by scripts/test-win.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/win/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/win ${CMAKE_BINARY_DIR}/tests-win)
endif()
