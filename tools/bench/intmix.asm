; Benchmark guest: a mix of the integer forms game code is made of (loads, stores, ALU, LEA,
; compares, conditional branches, calls, pushes and pops, a shift and a multiply) with interrupts
; on. It runs forever, or, when the host has put a budget B in the dword at PASSES, B - 1 passes
; of its outer loop before HLT. A timer-event handler sits at a fixed offset for the run-loop
; benchmark.
bits 32
org 0x401000

DATA    equ 0x500000
CALLS   equ DATA + 0x1000
PASSES  equ DATA + 0x2000

start:
        sti
        mov esi, DATA
        xor ebx, ebx
outer:
        cmp dword [PASSES], 0
        je .endless
        dec dword [PASSES]
        jz done
.endless:
        mov ecx, 256
.inner:
        mov eax, [esi + ecx*4]
        add eax, ecx
        xor eax, 0x5A5A5A5A
        mov [esi + ecx*4], eax
        lea edx, [eax + ebx*2 + 7]
        cmp edx, eax
        jb .skip
        inc ebx
.skip:
        mov edi, ebx
        shr edi, 3
        imul edi, edi, 13
        sub edx, edi
        test cl, 3
        jnz .nocall
        call leaf
.nocall:
        dec ecx
        jnz .inner
        jmp outer
done:
        hlt

leaf:
        push ebx
        mov ebx, [esi]
        and ebx, 0xFF
        add [esi + 4], ebx
        pop ebx
        ret

        times 0x100 - ($ - $$) db 0x90
timer_handler:          ; 0x401100
        inc dword [CALLS]
        ret
