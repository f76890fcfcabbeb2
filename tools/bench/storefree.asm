; Benchmark guest: the integer forms of intmix without a single store (no stores, pushes or calls):
; loads, ALU, LEA, compares and branches, a shift and a multiply. A reference CPU that takes a slow
; path on every guest store runs this at its real speed. It runs forever, or, when the host has put
; a budget B in the dword at PASSES, B - 1 passes of its outer loop before HLT.
bits 32
org 0x401000

DATA    equ 0x500000
PASSES  equ DATA + 0x2000

start:
        mov esi, DATA
        xor ebx, ebx
        mov edi, [PASSES]
outer:
        dec edi
        jz done
        mov ecx, 256
.inner:
        mov eax, [esi + ecx*4]
        add eax, ecx
        xor eax, 0x5A5A5A5A
        lea edx, [eax + ebx*2 + 7]
        cmp edx, eax
        jb .skip
        inc ebx
.skip:
        mov ebp, ebx
        shr ebp, 3
        imul ebp, ebp, 13
        sub edx, ebp
        add ebx, edx
        and edx, 0xFF
        or eax, edx
        test ecx, 3
        jnz .next
        xor ebx, eax
.next:
        dec ecx
        jnz .inner
        jmp outer
done:
        hlt
