# The one list of warning flags, applied to every target of the project.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough)
# g++ 12 at -O2 reports overlapping copies and uninitialised reads inside libstdc++'s own
# std::string code once it is inlined into tables of test cases (false positives of that
# release); they say nothing about this code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(project_warnings INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(SCRAP_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
