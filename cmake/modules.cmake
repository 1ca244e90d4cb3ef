# Modules are listed by hand, in dependency order, in src/CMakeLists.txt,
# src/core/CMakeLists.txt, src/platform/CMakeLists.txt and tests/CMakeLists.txt.
# Each of those lists ends with korvanta_check_modules_listed(), so a folder
# with a CMakeLists.txt that nobody listed stops the configure step instead of
# being left out of the build and its tests quietly.
#   korvanta_check_modules_listed([OPTIONAL <folder>...])
# OPTIONAL names the folders that are listed behind an option (desktop, UI)
# and so may be missing from a build.
function(korvanta_check_modules_listed)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "OPTIONAL")
  get_property(added DIRECTORY PROPERTY SUBDIRECTORIES)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${child})
    if(IS_DIRECTORY ${folder} AND EXISTS ${folder}/CMakeLists.txt AND NOT folder IN_LIST added
       AND NOT child IN_LIST arg_OPTIONAL)
      message(FATAL_ERROR "${folder} has a CMakeLists.txt but is not listed in "
                          "${CMAKE_CURRENT_LIST_FILE}: add it there, after the modules it links")
    endif()
  endforeach()
endfunction()
