# The C libraries that tests load into the real tool with LD_PRELOAD (the sandbox probe, the
# torture library). Included at file scope, since a language is enabled there only.
enable_language(C)

# scrap_preloaded_module(TARGET SOURCE [LIBS...]): a loadable library, never a program, so
# none of the project's options for programs (-fPIE, -pie) but position-independent code of
# its own, and the one warning list.
function(scrap_preloaded_module target source)
  add_library(${target} MODULE ${source})
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
  set_property(TARGET ${target} PROPERTY LINK_OPTIONS "")
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PRIVATE project_warnings ${CMAKE_DL_LIBS} ${ARGN})
endfunction()
