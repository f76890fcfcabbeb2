; Sieve of Eratosthenes below 1000 with byte flags at 0x500000; the number of primes (168) ends
; in EAX and at 0x500400. Integer one-byte forms only.
bits 32
org 0x401000

N       equ 1000
FLAGS   equ 0x500000
RESULT  equ 0x500400

start:
        mov edi, FLAGS
        xor ecx, ecx
.clear: mov byte [edi+ecx], 1
        inc ecx
        cmp ecx, N
        jb .clear
        mov byte [edi], 0
        mov byte [edi+1], 0
        mov ebx, 2
.outer: cmp ebx, 32                 ; 32 * 32 > N
        jae .count
        cmp byte [edi+ebx], 0
        je .next
        push ebx
        call strike
        pop ebx
.next:  inc ebx
        jmp .outer

.count: xor eax, eax
        xor ecx, ecx
.cnt:   cmp byte [edi+ecx], 0
        je .skip
        inc eax
.skip:  inc ecx
        cmp ecx, N
        jb .cnt
        mov [RESULT], eax
        hlt

; strike(p): clears the flags of 2p, 3p, ... below N
strike: mov edx, [esp+4]
        lea eax, [edx+edx]
.loop:  cmp eax, N
        jae .done
        mov byte [edi+eax], 0
        add eax, edx
        jmp .loop
.done:  ret
