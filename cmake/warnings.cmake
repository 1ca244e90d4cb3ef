# Warnings for our own targets only (third-party headers are included as SYSTEM).
add_library(korvanta_warnings INTERFACE)
target_compile_options(korvanta_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(KORVANTA_WERROR)
  target_compile_options(korvanta_warnings INTERFACE -Werror)
endif()

# Helper: every target of ours links this to get the warning set.
function(korvanta_target target)
  target_link_libraries(${target} PRIVATE korvanta_warnings)
endfunction()
