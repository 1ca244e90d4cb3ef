# Sanitizer builds: -DKORVANTA_SANITIZE=address,undefined or -DKORVANTA_SANITIZE=thread.
# Applied to every target of the build, so the whole program and its tests run instrumented.
set(KORVANTA_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread); empty for none")
if(KORVANTA_SANITIZE)
  set(_korvanta_san_flags -fsanitize=${KORVANTA_SANITIZE} -fno-omit-frame-pointer)
  if(KORVANTA_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the test instead of printing and running on.
    list(APPEND _korvanta_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_korvanta_san_flags})
  add_link_options(${_korvanta_san_flags})
endif()

# Fuzz targets (clang's libFuzzer): -DKORVANTA_FUZZ=ON with CMAKE_CXX_COMPILER=clang++.
option(KORVANTA_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)
if(KORVANTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANTA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # Every library is built with coverage for the fuzzer; only the targets link its main().
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
