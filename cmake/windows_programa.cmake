# The Windows program: a GUI executable with its icon group and manifest, ONNX Runtime's DLL
# beside it, and the NSIS installer. Included at the end of CMakeLists.txt in a Windows build.
target_sources(tavik_base PRIVATE ${CMAKE_SOURCE_DIR}/base/mingw/posix.cpp)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_icone ${CMAKE_BINARY_DIR}/tavik.ico)
set(_pngs)
foreach(t 16 24 32 48 64 96 128 192 256)
  list(APPEND _pngs ${TAVIK_APP_DIST}/app/icone-${t}.png)
endforeach()
add_custom_command(OUTPUT ${_icone}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/windows/fazer_ico.py ${_icone} ${_pngs}
  DEPENDS ${_app_carimbo} ${CMAKE_SOURCE_DIR}/tools/windows/fazer_ico.py
  COMMENT "tavik.ico")
set(TAVIK_ICONE ${_icone})
set(TAVIK_MANIFESTO ${CMAKE_SOURCE_DIR}/tools/windows/tavik.manifest)
configure_file(${CMAKE_SOURCE_DIR}/tools/windows/tavik.rc.in ${CMAKE_BINARY_DIR}/tavik.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tavik.rc PROPERTIES
  OBJECT_DEPENDS "${_icone};${TAVIK_MANIFESTO}")
target_sources(tavik PRIVATE ${CMAKE_BINARY_DIR}/tavik.rc)
set_target_properties(tavik PROPERTIES WIN32_EXECUTABLE ON)

# ONNX Runtime is loaded at run time from the program's folder
set(_ort_dll ${TAVIK_WIN_CACHE}/onnxruntime-1.22.0/onnxruntime.dll)
add_custom_command(TARGET tavik POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_ort_dll} $<TARGET_FILE_DIR:tavik>/onnxruntime.dll)

# The zone database's compiled files beside the program, where it reads the clinic's zone: Windows
# has none under the database's names. The build machine's, links resolved, without the copies
# under other conventions or the build machine's own zone.
set(TAVIK_ZONEINFO /usr/share/zoneinfo CACHE PATH "The zone database's compiled files the Windows program ships")
set(_zonas ${CMAKE_BINARY_DIR}/zoneinfo)
add_custom_command(OUTPUT ${_zonas}/UTC
  COMMAND sh -c "rm -rf '${_zonas}' && mkdir -p '${_zonas}' && tar -C '${TAVIK_ZONEINFO}' --exclude=./posix --exclude=./right --exclude=./localtime -chf - . | tar -C '${_zonas}' -xf -"
  DEPENDS ${TAVIK_ZONEINFO}/tzdata.zi
  COMMENT "zoneinfo"
  VERBATIM)
add_custom_target(tavik_zonas DEPENDS ${_zonas}/UTC)
add_dependencies(tavik tavik_zonas)

find_program(MAKENSIS makensis)
if(MAKENSIS)
  set(_instalador ${CMAKE_BINARY_DIR}/Tavik-Instalar.exe)
  add_custom_command(OUTPUT ${_instalador}
    COMMAND ${MAKENSIS} -V2 -DVERSAO=${TAVIK_VERSAO} -DPROGRAMA=$<TARGET_FILE:tavik>
            -DORT=${_ort_dll} -DICONE=${_icone} -DZONAS=${_zonas} -DSAIDA=${_instalador}
            ${CMAKE_SOURCE_DIR}/tools/windows/instalador.nsi
    DEPENDS tavik tavik_zonas ${_icone} ${CMAKE_SOURCE_DIR}/tools/windows/instalador.nsi
    COMMENT "Tavik-Instalar.exe")
  add_custom_target(tavik_instalador ALL DEPENDS ${_instalador})
endif()
