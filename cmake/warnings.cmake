# The one list of warning flags, applied to every target of the project (the tests take
# test_warnings below).
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough)
if(SCRAP_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()

# The tests' list: the same, less two warnings that g++ 12 at -O2 raises inside libstdc++'s
# own std::string code once it is inlined into the tests' tables of cases (overlapping copies,
# uninitialised reads: false positives of that release). The product keeps both.
add_library(test_warnings INTERFACE)
target_link_libraries(test_warnings INTERFACE project_warnings)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(test_warnings INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
endif()
