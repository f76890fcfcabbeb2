; Benchmark: the tight loop add/adc/dec/jnz, 50 million passes (200 million instructions).
bits 32
org 0x401000

start:
        mov ecx, 50000000
        xor eax, eax
        mov ebx, 0x9E3779B9
        xor edx, edx
        mov esi, 3
.loop:  add eax, ebx
        adc edx, esi
        dec ecx
        jnz .loop
        hlt
