# Build helpers shared by the engine, the platform stand-ins and the tests.

# touch_engine_library(<target> [PUBLIC <lib>...] [PRIVATE <lib>...] [HEADERS_ONLY])
# One library per engine folder: the folder's sources, compiled without
# exceptions, with the folder itself as its one include directory. PUBLIC
# lists the libraries whose headers the folder's own headers include, PRIVATE
# those only its sources include; nothing else is on its include path.
function(touch_engine_library name)
  cmake_parse_arguments(A "HEADERS_ONLY" "" "PUBLIC;PRIVATE" ${ARGN})
  if(A_HEADERS_ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_PUBLIC})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
    # Per-pixel loops marked `#pragma omp simd` run on vector lanes where the
    # compiler can; no OpenMP runtime is involved.
    target_compile_options(${name} PRIVATE -fopenmp-simd)
    # A vector-lane hint that an instrumented (sanitizer, fuzzer) build cannot
    # honour costs speed, not correctness.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-pass-failed>)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  endif()
  set_property(GLOBAL APPEND PROPERTY TOUCH_ENGINE_LIBS ${name})
endfunction()

# touch_host_folder(<name> <dir>): one object library per platform stand-in.
function(touch_host_folder name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${TOUCH_HOST_INCLUDE_DIRS})
  set_property(GLOBAL APPEND PROPERTY TOUCH_HOST_OBJECT_LIBS ${name})
endfunction()
