// The built-in dictation sample (tools/voz_amostra/gerar.py makes it): one mu-law byte per sample.
    .section .rodata
    .global vozAmostraBytes
    .global vozAmostraFim
    .balign 16
vozAmostraBytes:
    .incbin "voz_amostra.bin"
vozAmostraFim:
    .section .note.GNU-stack,"",@progbits
