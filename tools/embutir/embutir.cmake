# Writes an assembler file that carries every file of the built web application (.incbin) and
# an index of their names and sizes. Run as: cmake -DARVORE=dir -DSAIDA=file.s [-DCOFF=1] -P embutir.cmake
# (COFF: the Windows program's object format, whose sections take flags and no symbol types).
# The file is only rewritten when a file or name changed, so the program relinks only then.
if(NOT IS_DIRECTORY "${ARVORE}")
  message(FATAL_ERROR "embutir: a pasta do app não existe: ${ARVORE}")
endif()
if(NOT EXISTS "${ARVORE}/index.html")
  message(FATAL_ERROR "embutir: falta index.html em ${ARVORE}")
endif()

function(texto_asm entrada saida)
  string(REPLACE "\\" "\\\\" t "${entrada}")
  string(REPLACE "\"" "\\\"" t "${t}")
  set(${saida} "${t}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE arquivos RELATIVE "${ARVORE}" LIST_DIRECTORIES false "${ARVORE}/*")
list(SORT arquivos)

set(dados "")
set(nomes "")
set(indice "")
set(resumos "")
set(i 0)
foreach(rel IN LISTS arquivos)
  set(cheio "${ARVORE}/${rel}")
  file(MD5 "${cheio}" md5)
  string(LENGTH "${rel}" tam)
  texto_asm("${cheio}" cheio_asm)
  texto_asm("${rel}" rel_asm)
  string(APPEND resumos "# ${md5} ${rel}\n")
  string(APPEND dados "  .balign 16\n.Ld${i}:\n  .incbin \"${cheio_asm}\"\n.Lf${i}:\n")
  string(APPEND nomes ".Ln${i}:\n  .ascii \"${rel_asm}\"\n")
  string(APPEND indice "  .quad .Ln${i}, ${tam}, .Ld${i}, .Lf${i} - .Ld${i}\n")
  math(EXPR i "${i} + 1")
endforeach()

if(COFF)
  set(secao_dados ".section .rdata$tavik_app,\"dr\"")
  set(secao_nomes ".section .rdata$tavik_app_nomes,\"dr\"")
  set(secao_indice ".section .rdata$tavik_app_indice,\"dr\"")
  set(tipo_indice "")
  set(tipo_total "")
  set(fim "")
else()
  set(secao_dados ".section .rodata.tavik_app,\"a\",@progbits")
  set(secao_nomes ".section .rodata.tavik_app_nomes,\"a\",@progbits")
  set(secao_indice ".section .data.rel.ro.tavik_app,\"aw\",@progbits")
  set(tipo_indice "  .type tavik_app_indice, @object\n")
  set(tipo_total "  .type tavik_app_total, @object\n")
  set(fim "  .section .note.GNU-stack,\"\",@progbits\n")
endif()
set(asm "# Generated from the built web application; do not edit.\n${resumos}
  ${secao_dados}
${dados}
  ${secao_nomes}
${nomes}
  ${secao_indice}
  .balign 8
  .globl tavik_app_indice
${tipo_indice}tavik_app_indice:
${indice}
  .globl tavik_app_total
${tipo_total}tavik_app_total:
  .quad ${i}
${fim}")
file(WRITE "${SAIDA}.novo" "${asm}")
file(COPY_FILE "${SAIDA}.novo" "${SAIDA}" ONLY_IF_DIFFERENT)
file(REMOVE "${SAIDA}.novo")
