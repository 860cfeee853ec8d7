# Every source folder becomes one object library; the sources are globbed so
# that adding a file needs no build edit.
set(TOUCH_ENGINE_INCLUDE_DIRS "" CACHE INTERNAL "")
set(TOUCH_HOST_INCLUDE_DIRS "" CACHE INTERNAL "")

# touch_engine_folder(<name> <dir>): one object library per engine folder,
# compiled without exceptions.
function(touch_engine_folder name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} OBJECT ${srcs})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  target_include_directories(${name} PUBLIC ${TOUCH_ENGINE_INCLUDE_DIRS} ${TOUCH_HOST_INCLUDE_DIRS})
  set_property(GLOBAL APPEND PROPERTY TOUCH_ENGINE_OBJECT_LIBS ${name})
endfunction()

function(touch_host_folder name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT srcs)
    set(srcs "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${TOUCH_HOST_INCLUDE_DIRS})
  set_property(GLOBAL APPEND PROPERTY TOUCH_HOST_OBJECT_LIBS ${name})
endfunction()
