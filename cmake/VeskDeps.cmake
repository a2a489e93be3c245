# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
# mbed TLS by name: every program links Debian's shared libraries, so that its security updates
# reach them through apt.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_SHARED libmbedcrypto.so REQUIRED)
find_library(MBEDX509_SHARED libmbedx509.so REQUIRED)
# Their sonames (libmbedcrypto.so.7 on Debian 12, .so.16 on Debian 13), for the tests of what the
# programs load.
foreach(library MBEDCRYPTO MBEDX509)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${${library}_SHARED} OUTPUT_VARIABLE dump
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "SONAME +([^\n]+)" found "${dump}")
  if(NOT found)
    message(FATAL_ERROR "${${library}_SHARED} names no soname")
  endif()
  set(${library}_SONAME ${CMAKE_MATCH_1})
endforeach()
add_library(mbedtls_all INTERFACE)
target_include_directories(mbedtls_all SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(mbedtls_all INTERFACE mbedtls mbedx509 mbedcrypto)

# A program the client runs for every message: position-independent, on Debian's shared C
# library and mbed TLS, so that their security updates reach it through apt. Only the libraries
# it calls are recorded (--as-needed). GCC's run-time libraries (libstdc++, libgcc) are linked
# in, as the GCC Runtime Library Exception allows: loading and binding libstdc++ as well made a
# small run half as long again. Unused sections are dropped and relative relocations packed
# (DT_RELR), so that the start-up relocates as little as it can. The linker's map (TARGET.map
# beside the program) records which archives the link took, for the package's Static-Built-Using
# (debian/static-built-using). The sanitizer build keeps the usual link (its run-time libraries
# need the shared ones); the fuzz build makes no program.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" VESK_LINKER_PACKS_RELOCS)
set(VESK_LEAN_PROGRAMS OFF)
if(NOT VESK_SANITIZE AND NOT VESK_FUZZ)
  set(VESK_LEAN_PROGRAMS ON)
endif()
function(vesk_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(VESK_LEAN_PROGRAMS)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
                        -Wl,--gc-sections "-Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    if(VESK_LINKER_PACKS_RELOCS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endif()
endfunction()

if(VESK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
