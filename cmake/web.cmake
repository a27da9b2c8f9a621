# The web build (scripts/build-web: emscripten's emcmake), included by the root
# CMakeLists.txt: the same program for the browser, on emscripten's own SDL 1.2 (in
# JavaScript) with the gaps web/compat fills, and the Web Serial back-end.
#
# Interface: PV_WEB_PREFIX, the web chain's prefix (web/chain/build-chain: zlib, libpng,
# libjpeg-turbo, FreeType for wasm).
#
# It makes the site folder SITE (PV_WEB_SITE, default build-web/site): index.html,
# page.js and style.css (web/), pinvista.js, pinvista.wasm and pinvista.data (the four data
# files, decoded by the browser at load), standin.js (the demo's stand-in for a board).
set(PV_WEB_SITE ${CMAKE_BINARY_DIR}/site CACHE PATH "The static site the web build makes")

if(NOT PV_WEB_PREFIX OR NOT EXISTS "${PV_WEB_PREFIX}/include/freetype2/ft2build.h")
  message(FATAL_ERROR "PV_WEB_PREFIX must name the web chain's prefix (web/chain/build-chain, "
                      "which scripts/build-web runs)")
endif()
set(PV_WEB_SDL_INCLUDE ${EMSCRIPTEN_SYSROOT}/include/SDL)

# The pixels are ours (web/compat: software surfaces, blits, colour key, display format)
# and so are the pictures and the text: the Windows build's SDL_image/SDL_ttf layer
# (win/compat) over libpng, libjpeg-turbo and FreeType built with emcc from Debian's
# sources, as the native window's libraries are. Emscripten's SDL keeps the window's canvas,
# the events, the clock and the sound.
add_library(pv_web_gaps STATIC ${CMAKE_SOURCE_DIR}/web/compat/pixels.cpp
  ${CMAKE_SOURCE_DIR}/web/compat/rwops.cpp)
set(PV_COMPAT_HEADER_DIR ${CMAKE_BINARY_DIR}/compat-include)
foreach(h SDL_image.h SDL_ttf.h)
  if(NOT EXISTS /usr/include/SDL/${h})
    message(FATAL_ERROR "/usr/include/SDL/${h} not found (Debian: libsdl-image1.2-dev, libsdl-ttf2.0-dev)")
  endif()
  configure_file(/usr/include/SDL/${h} ${PV_COMPAT_HEADER_DIR}/${h} COPYONLY)
endforeach()
add_library(pv_web_image STATIC ${CMAKE_SOURCE_DIR}/win/compat/image.cpp)
target_link_libraries(pv_web_image PRIVATE ${PV_WEB_PREFIX}/lib/libpng16.a ${PV_WEB_PREFIX}/lib/libjpeg.a
  ${PV_WEB_PREFIX}/lib/libz.a)
add_library(pv_web_ttf STATIC ${CMAKE_SOURCE_DIR}/win/compat/ttf.cpp)
target_include_directories(pv_web_ttf PRIVATE ${PV_WEB_PREFIX}/include/freetype2)
target_link_libraries(pv_web_ttf PRIVATE ${PV_WEB_PREFIX}/lib/libfreetype.a ${PV_WEB_PREFIX}/lib/libz.a)
foreach(lib pv_web_image pv_web_ttf)
  target_include_directories(${lib} PRIVATE ${PV_WEB_PREFIX}/include)
  # The browser's SDL_RWFromFile gives a handle for its own loaders, not one to read.
  target_compile_definitions(${lib} PRIVATE SDL_RWFromFile=pv_web_RWFromFile)
endforeach()
foreach(lib pv_web_gaps pv_web_image pv_web_ttf)
  target_include_directories(${lib} PRIVATE ${PV_WEB_SDL_INCLUDE} ${PV_COMPAT_HEADER_DIR}
                             ${CMAKE_SOURCE_DIR}/web/compat)
  target_compile_options(${lib} PRIVATE -sUSE_SDL=1)
endforeach()

target_include_directories(pv_sdl INTERFACE ${PV_WEB_SDL_INCLUDE} ${PV_COMPAT_HEADER_DIR})
target_compile_options(pv_sdl INTERFACE -sUSE_SDL=1
  "SHELL:-include ${CMAKE_SOURCE_DIR}/web/compat/sdl_gaps.h")
target_link_options(pv_sdl INTERFACE -sUSE_SDL=1)
target_link_libraries(pv_sdl INTERFACE pv_web_image pv_web_ttf pv_web_gaps)

# pv_web_site(target): the program as pinvista.js/.wasm/.data in the site folder, with the
# page beside it. ASYNCIFY lets SDL_Delay, the port's open and its close wait in the
# browser with the program unchanged; the preload plugins decode the pictures and the sound
# before main starts (SDL_image and SDL_mixer read them from there).
function(pv_web_site target)
  set(data)
  foreach(f pvista2.jpg pvista1.png lumo.ttf pit.wav)
    list(APPEND data "SHELL:--preload-file ${CMAKE_BINARY_DIR}/${f}@/${f}")  # SHELL: kept apart, not de-duplicated
  endforeach()
  set_target_properties(${target} PROPERTIES SUFFIX .js
    RUNTIME_OUTPUT_DIRECTORY ${PV_WEB_SITE})
  target_link_options(${target} PRIVATE -sASYNCIFY -sEXIT_RUNTIME=1
    -sEXPORTED_RUNTIME_METHODS=stringToUTF8 --use-preload-plugins ${data})
  add_dependencies(${target} pv_data)
  set(page)
  foreach(f index.html page.js style.css standin.js)
    add_custom_command(OUTPUT ${PV_WEB_SITE}/${f}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${f} ${PV_WEB_SITE}/${f}
      DEPENDS ${CMAKE_SOURCE_DIR}/web/${f})
    list(APPEND page ${PV_WEB_SITE}/${f})
  endforeach()
  add_custom_target(pv_web_page ALL DEPENDS ${page})
endfunction()
