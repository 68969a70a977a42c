# The module's sources, built into a static core (linked by the tests of pure helpers) and the loadable
# module: a shared object for the simulated host on Linux, truckcast.asi on Windows.
set(TRUCKCAST_CORE_SOURCES
  input/keys.cpp
  detector/truck_models.cpp
  detector/geometry.cpp
  detector/scan.cpp
  report/format.cpp
  report/screen.cpp
  report/cadence.cpp
  travel/travel.cpp
  app/frame.cpp
  app/script.cpp
)
if(WIN32)
  list(APPEND TRUCKCAST_CORE_SOURCES host/console_windows.cpp)
else()
  list(APPEND TRUCKCAST_CORE_SOURCES host/console_posix.cpp)
endif()

add_library(truckcast_core STATIC ${TRUCKCAST_CORE_SOURCES})
target_include_directories(truckcast_core PUBLIC ${PROJECT_SOURCE_DIR})
set_target_properties(truckcast_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Without this, g++ marks some statics STB_GNU_UNIQUE and dlclose keeps the module loaded.
  target_compile_options(truckcast_core PUBLIC -fno-gnu-unique)
endif()

if(WIN32)
  # truckcast.asi and its import library are defined in windows/.
else()
  # The module as the simulated host loads it: dlopen, then DllMain with the attach and detach reasons.
  add_library(truckcast MODULE app/entry.cpp)
  target_link_libraries(truckcast PRIVATE truckcast_core scripthookv)
  set_target_properties(truckcast PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # clang leaves a sanitizer's runtime to the executable that loads the module, so a sanitized module
  # keeps those symbols undefined.
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(truckcast PRIVATE -Wl,--no-undefined)
  endif()
endif()
