# The client target opens its connections through page::connectTcp; the linker hands those
# calls to the target's own scripted connections instead (GNU ld's --wrap, which names the
# function by its mangled name).
function(scrap_client_seam target)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_ZN4page10connectTcpERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEt")
endfunction()
