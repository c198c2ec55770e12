// The built-in dictation sample (tools/voz_amostra/gerar.py makes it): one mu-law byte per sample.
// The same bytes as voz_amostra_dados_linux.S, in a read-only data section of a PE object.
    .section .rdata,"dr"
    .global vozAmostraBytes
    .global vozAmostraFim
    .balign 16
vozAmostraBytes:
    .incbin "voz_amostra.bin"
vozAmostraFim:
