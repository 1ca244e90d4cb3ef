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

# Includes every direct sub-folder of the current source folder that has a
# CMakeLists.txt, so a module can be added without touching shared files.
# Folders named in KORVANTA_DESKTOP_ONLY_FOLDERS need the desktop libraries and
# are left out of builds without them.
set(KORVANTA_DESKTOP_ONLY_FOLDERS platform shell)
macro(korvanta_add_subfolders)
  file(GLOB _korvanta_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _korvanta_children)
  foreach(_child IN LISTS _korvanta_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      if(KORVANTA_BUILD_DESKTOP OR NOT _child IN_LIST KORVANTA_DESKTOP_ONLY_FOLDERS)
        add_subdirectory(${_child})
      endif()
    endif()
  endforeach()
endmacro()
