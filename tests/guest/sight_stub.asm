; A stand-in for the game's line-of-sight routine at its link address 5D6D4h: each call is logged
; (EAX, EDX, EBX, ECX and the three stack arguments), then it answers the EAX the test set for the
; looked-at object (EBX, low byte) and pops its three stack arguments, or halts when asked to.
bits 32
org 0x45D6D4

LOG_COUNT equ 0x2D0000      ; u32 entries
LOG_BASE  equ 0x2D0100      ; 32 bytes an entry
ANSWERS   equ 0x2CF000      ; u32 EAX per object (low byte of EBX)
HALT_ON   equ 0x2CF400      ; non-zero: the routine halts

    cmp dword [HALT_ON], 0
    je .go
    hlt
.go:
    push edi
    push esi
    mov edi, [LOG_COUNT]
    inc dword [LOG_COUNT]
    shl edi, 5
    add edi, LOG_BASE
    mov [edi], eax
    mov [edi + 4], edx
    mov [edi + 8], ebx
    mov [edi + 12], ecx
    mov esi, [esp + 12]
    mov [edi + 16], esi
    mov esi, [esp + 16]
    mov [edi + 20], esi
    mov esi, [esp + 20]
    mov [edi + 24], esi
    pop esi
    pop edi
    movzx eax, bl
    mov eax, [ANSWERS + 4 * eax]
    ret 12
