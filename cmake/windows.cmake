# Flags of the Windows build (cmake/mingw64.cmake), set before any target: static linking to the
# cross-built libraries so that the program imports only system DLLs.

# Windows 7 is the oldest system the manifest names
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX WIN32_LEAN_AND_MEAN)
# libstdc++'s atomic waits can miss a wake where there is no futex (its fallback notifies without
# the waiters' lock): its semaphores, on which removing a running stop callback waits, take the
# system's instead
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
# ICU is linked statically
add_compile_definitions(U_STATIC_IMPLEMENTATION)
# POSIX names that MinGW's C library lacks, for the shared code's files and clock (one header,
# given to every source; feature code keeps no platform tests)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-include${CMAKE_SOURCE_DIR}/base/mingw/posix.hpp>)
# and the POSIX headers it lacks
include_directories(SYSTEM ${CMAKE_SOURCE_DIR}/base/mingw/inclui)
add_link_options(-static -static-libgcc -static-libstdc++)
# the libraries that pkg-config names by -l (ICU's -lpthread) resolve to static archives, never to
# an import library whose DLL the program would then need beside it
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
link_libraries(ws2_32 crypt32 bcrypt advapi32 user32 gdi32 shell32 ole32 shlwapi iphlpapi userenv uuid)

# The suites built for Windows and run under Wine (tests/windows/wine.sh launches each binary), a
# folder's once it builds here; the stand-in services and tavik-nuvem stay Linux programs, from the
# Linux build beside this one
set(TAVIK_SUITES_WINDOWS base plataforma data sync cloud backup links nfse whatsapp calendar assistant dictation
                         signing imaging)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/windows/wine.sh)
set(TAVIK_BUILD_LINUX ${CMAKE_SOURCE_DIR}/build CACHE PATH "The Linux build whose tavik-nuvem the Windows suites use")
# ICU's static build for MinGW names its archives libsicu*.a while its pkg-config files say -licu*:
# links under the names the files give, in a folder of the build
foreach(p IN LISTS TAVIK_WIN_PREFIXOS)
  if(p MATCHES "/icu-[^/]*$")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/icu-nomes)
    file(GLOB _icu_arquivos ${p}/lib/libsicu*.a)
    foreach(a IN LISTS _icu_arquivos)
      get_filename_component(_nome ${a} NAME)
      string(REGEX REPLACE "^libs" "lib" _nome ${_nome})
      file(CREATE_LINK ${a} ${CMAKE_BINARY_DIR}/icu-nomes/${_nome} SYMBOLIC)
    endforeach()
    add_link_options(-L${CMAKE_BINARY_DIR}/icu-nomes)
  endif()
endforeach()
