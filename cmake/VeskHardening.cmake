# The protections Debian's archive builds its packages with (dpkg-buildflags with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all), plus the stack-clash and control-flow ones that
# Debian's next release adds to its defaults. A flag the user or dpkg-buildflags already gives
# (CFLAGS, CXXFLAGS, CPPFLAGS merged into them, LDFLAGS) is left as given, not added twice; a
# code-generation flag the C or C++ compiler refuses (-fcf-protection outside x86, say) is left
# out.
#
# The sanitizer, thread and fuzz builds take the same set but _FORTIFY_SOURCE: the fortified
# functions would bypass their run-time libraries' interceptors, and those builds run unoptimised
# or instrumented. Every program binds at start and gets its relocation tables read-only.
option(VESK_HARDENING "Compile and link with Debian's hardening flags" ON)
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)

# Whether both compilers take the flag.
function(_vesk_accepted flag result)
  string(MAKE_C_IDENTIFIER "${flag}" name)
  check_c_compiler_flag(${flag} VESK_C_HAS${name})
  check_cxx_compiler_flag(${flag} VESK_CXX_HAS${name})
  if(VESK_C_HAS${name} AND VESK_CXX_HAS${name})
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(vesk_harden)
  if(NOT VESK_HARDENING)
    return()
  endif()
  set(given " ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ")
  set(linked " ${CMAKE_EXE_LINKER_FLAGS} ")
  set(compile)
  # Any -fstack-protector* or _FORTIFY_SOURCE the user chose stands.
  set(wanted -fstack-clash-protection -fcf-protection)
  if(NOT given MATCHES " -f(no-)?stack-protector")
    list(PREPEND wanted -fstack-protector-strong)
  endif()
  foreach(flag ${wanted})
    string(FIND "${given}" " ${flag}" at)
    if(at EQUAL -1)
      _vesk_accepted(${flag} accepted)
      if(accepted)
        list(APPEND compile ${flag})
      endif()
    endif()
  endforeach()
  # Warnings every compiler takes; not tried one by one (-Werror=format-security alone is refused
  # without -Wformat).
  foreach(flag -Wformat -Werror=format-security)
    string(FIND "${given}" " ${flag}" at)
    if(at EQUAL -1)
      list(APPEND compile ${flag})
    endif()
  endforeach()
  # Fortified functions need the optimiser: none in a Debug build, nor with -O0 given
  # (dpkg-buildflags under DEB_BUILD_OPTIONS=noopt, which leaves _FORTIFY_SOURCE out itself).
  if(NOT VESK_SANITIZE AND NOT VESK_TSAN AND NOT VESK_FUZZ AND NOT given MATCHES "_FORTIFY_SOURCE"
     AND NOT given MATCHES " -O0 ")
    list(APPEND compile $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_compile_options(${compile})
  foreach(word relro now)
    if(NOT linked MATCHES "-z,${word}[ ,]|-z ${word} ")
      add_link_options(LINKER:-z,${word})
    endif()
  endforeach()
endfunction()
