; The game's runtime helpers memset2, RND and __STOSD written out as guest routines at their link
; addresses (66C4h, 6731Ch, 77D97h), for verifying their natives, and a caller at link 70000h that
; uses each and exits with status 0. Loaded over the synthetic hook image from link 664C4h up.
bits 32
org 0x4664C4

DATA  equ 0x500000
SEEDS equ 0x49747F

%macro place 1
    times (%1 - 0x4664C4) - ($ - $$) db 0xCC
%endmacro

; EAX destination, DL fill byte, EBX row width, ECX rows, [ESP+4] stride; pops the stride.
memset2:
    test ecx, ecx
    jz .done
    test ebx, ebx
    jz .done
    push edi
    push esi
    mov esi, ecx
    mov edi, eax
.row:
    push edi
    mov ecx, ebx
    mov al, dl
    rep stosb
    pop edi
    add edi, [esp + 12]
    dec esi
    jnz .row
    pop esi
    pop edi
.done:
    ret 4

    place 0x46731C
; EAX = n: a draw of the three seed generators modulo n, 0 for n = 0 (seeds untouched).
rnd:
    test eax, eax
    jnz .draw
    ret
.draw:
    push ebx
    push ecx
    push edx
    push esi
    push edi
    mov edi, eax
    ; s1 = 171 (s1 mod 177) - 2 (s1 / 177), + 30269 when negative
    movsx eax, word [SEEDS]
    cdq
    mov ecx, 177
    idiv ecx
    imul edx, edx, 171
    add eax, eax
    sub edx, eax
    jns .s1
    add edx, 30269
.s1:
    mov [SEEDS], dx
    ; s2 = 172 (s2 mod 176) - 35 (s2 / 176), + 30307 when bit 15 is set
    movsx eax, word [SEEDS + 2]
    cdq
    mov ecx, 176
    idiv ecx
    imul edx, edx, 172
    imul eax, eax, 35
    sub edx, eax
    test dx, dx
    jns .s2
    add edx, 30307
.s2:
    mov [SEEDS + 2], dx
    ; s3 = 170 (s3 mod 178) - 63 (s3 / 178), + 30323 when bit 15 is set
    movsx eax, word [SEEDS + 4]
    cdq
    mov ecx, 178
    idiv ecx
    imul edx, edx, 170
    imul eax, eax, 63
    sub edx, eax
    test dx, dx
    jns .s3
    add edx, 30323
.s3:
    mov [SEEDS + 4], dx
    ; sum of (s mod m) x 10000 / m over the three
    xor esi, esi
    movzx eax, word [SEEDS]
    mov ebx, 30269
    call .term
    movzx eax, word [SEEDS + 2]
    mov ebx, 30307
    call .term
    movzx eax, word [SEEDS + 4]
    mov ebx, 30323
    call .term
    mov eax, esi
    cdq
    idiv edi
    mov eax, edx
    pop edi
    pop esi
    pop edx
    pop ecx
    pop ebx
    ret
.term:
    xor edx, edx
    div ebx
    mov eax, edx
    imul eax, eax, 10000
    xor edx, edx
    div ebx
    add esi, eax
    ret

    place 0x470000
caller:
    push 16
    mov eax, DATA
    mov edx, 0x5A
    mov ebx, 7
    mov ecx, 3
    call memset2
    push 8                      ; no rows: nothing written, the stride still popped
    mov eax, DATA + 0x80
    mov ecx, 0
    call memset2
    mov eax, DATA + 0x101       ; not a multiple of 4
    mov ecx, 9
    mov edx, 0x11223344
    call stosd_
    mov [DATA + 0x200], eax
    mov eax, DATA + 0x400
    mov ecx, 7
    mov edx, 0xA5A5A5A5
    call stosd_
    mov esi, 20
.draws:
    mov eax, 1000
    test esi, 1
    jz .positive
    mov eax, -7
.positive:
    call rnd
    mov [DATA + 0x300 + esi * 4], eax
    dec esi
    jnz .draws
    xor eax, eax
    call rnd
    mov [DATA + 0x300], eax
    mov eax, 0x4C00
    int 0x21

    place 0x477D97
; EAX destination, ECX dword count, EDX value: EAX ends past the last dword stored.
stosd_:
    push edi
    mov edi, eax
    mov eax, edx
    rep stosd
    mov eax, edi
    pop edi
    ret
