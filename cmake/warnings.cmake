# The one list of warning flags, applied to every target of the project.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
  -Wimplicit-fallthrough)
if(SCRAP_WERROR)
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
