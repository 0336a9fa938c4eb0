# The hardening flags a Debian build gets from dpkg-buildflags: stack protector, fortified libc
# calls, read-only relocations bound at start-up, and a position-independent executable; and two
# that Debian 12 does not add yet: stack-clash probes (a large frame or alloca cannot jump over
# the guard page) and control-flow protection (indirect-branch and return checks on CPUs that
# enforce them). Optimised configurations get all of them, every configuration gets PIE, unless
# the caller turns SCRAP_HARDENING off or already passes a flag of the same family (a
# distribution build brings its own through CXXFLAGS/LDFLAGS).

# Fuzzing builds are never shipped and run under sanitizers: no hardening there by default.
if(SCRAP_FUZZ)
  set(hardening_default OFF)
else()
  set(hardening_default ON)
endif()
option(SCRAP_HARDENING "Harden the build like a distribution package" ${hardening_default})

set(scrap_hardening_applied "")
if(SCRAP_HARDENING)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type_upper)
  set(caller_compile_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type_upper}}")
  set(caller_link_flags "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type_upper}}")
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")

  # Every target is a static library or an executable, so all code is compiled for a PIE. Not
  # CMake's POSITION_INDEPENDENT_CODE: it compiles the libraries with -fPIC, which keeps the
  # compiler from inlining their exported functions into one another.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  if(CMAKE_CXX_LINK_PIE_SUPPORTED AND NOT "${caller_compile_flags} ${caller_link_flags}" MATCHES
                                          "no-pie|fno-pie|fno-PIE")
    add_compile_options(-fPIE)
    add_link_options(-pie)
    list(APPEND scrap_hardening_applied "pie")
  endif()
  if(NOT caller_compile_flags MATCHES "stack-protector")
    add_compile_options("$<${optimised}:-fstack-protector-strong>")
    list(APPEND scrap_hardening_applied "$<${optimised}:stack-protector>")
  endif()
  # Both exist only for some targets (control-flow protection is x86 alone): ask the compiler.
  include(CheckCXXCompilerFlag)
  if(NOT caller_compile_flags MATCHES "stack-clash-protection")
    check_cxx_compiler_flag(-fstack-clash-protection scrap_has_stack_clash_protection)
    if(scrap_has_stack_clash_protection)
      add_compile_options("$<${optimised}:-fstack-clash-protection>")
    endif()
  endif()
  if(NOT caller_compile_flags MATCHES "cf-protection")
    check_cxx_compiler_flag(-fcf-protection scrap_has_cf_protection)
    if(scrap_has_cf_protection)
      add_compile_options("$<${optimised}:-fcf-protection>")
    endif()
  endif()
  # Sanitizers check these calls themselves; the fortified wrappers would hide them.
  if(NOT caller_compile_flags MATCHES "_FORTIFY_SOURCE|-fsanitize=")
    # -U first: some toolchains predefine another level, and a redefinition is a warning.
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  if(NOT caller_link_flags MATCHES "relro")
    add_link_options("$<${optimised}:LINKER:-z,relro>")
    list(APPEND scrap_hardening_applied "$<${optimised}:relro>")
  endif()
  if(NOT caller_link_flags MATCHES "z,now|z now|znow|z,lazy|z lazy|zlazy")
    add_link_options("$<${optimised}:LINKER:-z,now>")
    list(APPEND scrap_hardening_applied "$<${optimised}:bindnow>")
  endif()
endif()

# What this build promised that the binary shows, one word a line (blank where a configuration
# gets none); the install test checks each against the built binary. Fortification leaves no
# mark when the program calls no libc function whose buffer size the compiler knows.
list(JOIN scrap_hardening_applied "\n" hardening_lines)
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/hardening-applied.txt" CONTENT "${hardening_lines}\n")
