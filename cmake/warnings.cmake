# The one list of warning flags, applied to every target of the project, the C modules that
# tests preload included (the tests take test_warnings below). Three are for C++ alone:
# -Wpedantic among them, since the C modules turn what dlsym returns into function pointers,
# which ISO C does not allow and every POSIX system does.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual>)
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
