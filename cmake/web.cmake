# The web build (scripts/build-web: emscripten's emcmake), included by the root
# CMakeLists.txt: the same program for the browser, on emscripten's own SDL 1.2 (in
# JavaScript) with the gaps web/compat fills, and the Web Serial back-end.
#
# It makes the site folder SITE (PV_WEB_SITE, default build-web/site): index.html,
# page.js and style.css (web/), pinvista.js, pinvista.wasm and pinvista.data (the four data
# files, decoded by the browser at load), standin.js (the demo's stand-in for a board).
set(PV_WEB_SITE ${CMAKE_BINARY_DIR}/site CACHE PATH "The static site the web build makes")

target_include_directories(pv_sdl INTERFACE ${EMSCRIPTEN_SYSROOT}/include/SDL)
target_compile_options(pv_sdl INTERFACE -sUSE_SDL=1
  "SHELL:-include ${CMAKE_SOURCE_DIR}/web/compat/sdl_gaps.h")
target_link_options(pv_sdl INTERFACE -sUSE_SDL=1)
add_library(pv_web_gaps STATIC ${CMAKE_SOURCE_DIR}/web/compat/sdl_gaps.cpp)
target_include_directories(pv_web_gaps PRIVATE ${EMSCRIPTEN_SYSROOT}/include/SDL)
target_compile_options(pv_web_gaps PRIVATE -sUSE_SDL=1)
target_link_libraries(pv_sdl INTERFACE pv_web_gaps)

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
