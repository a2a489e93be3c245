# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
# mbed TLS by name: the client, the tests and the sanitizer builds link Debian's shared
# libraries, so that its security updates reach them through apt; the three static-pie programs
# get the archives (the linker takes only archives for a static link).
find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
# Both forms must be there.
find_library(MBEDCRYPTO_ARCHIVE libmbedcrypto.a REQUIRED)
find_library(MBEDCRYPTO_SHARED libmbedcrypto.so REQUIRED)
add_library(mbedtls_all INTERFACE)
target_include_directories(mbedtls_all SYSTEM INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(mbedtls_all INTERFACE mbedtls mbedx509 mbedcrypto)

# A program the client runs for every message: linked as one static,
# position-independent file, so that a run loads and relocates no library and
# the system still places it at a random address. The sanitizer build keeps
# the usual dynamic link (its run-time libraries need it).
# Unused sections are dropped and relative relocations packed (DT_RELR), so
# that the start-up relocates as little as it can.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" VESK_LINKER_PACKS_RELOCS)
set(VESK_STATIC_PROGRAMS OFF)
if(NOT VESK_SANITIZE AND NOT VESK_FUZZ)
  set(VESK_STATIC_PROGRAMS ON)
endif()
function(vesk_static_program target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(VESK_STATIC_PROGRAMS)
    target_link_options(${target} PRIVATE -static-pie -Wl,--gc-sections)
    if(VESK_LINKER_PACKS_RELOCS)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  endif()
endfunction()

if(VESK_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
