# The shared library carries a SONAME and exports only the symbols listed in
# sivo.map. The tests and benchmarks call internal functions, so they link
# sivo_internal, a static library of the very same objects.
set_target_properties(sivo PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sivo.map)
target_link_options(sivo PRIVATE "LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/sivo.map")
# clang's sanitizer runtimes live in the executable, so a fuzzing build's
# shared library has undefined runtime symbols by design.
if(NOT SIVO_FUZZ)
  target_link_options(sivo PRIVATE "LINKER:--no-undefined")
endif()

add_library(sivo_internal STATIC $<TARGET_OBJECTS:sivo>)
target_include_directories(sivo_internal PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
# Whatever the shared library links, the static one passes on to its users.
target_link_libraries(sivo_internal PUBLIC $<TARGET_PROPERTY:sivo,LINK_LIBRARIES>)
