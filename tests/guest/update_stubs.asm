; Stand-ins for the game's own stretches of its object update routine, each at its link address:
; the setup stretch (id 1) starts the person index at 0 as the game does, the full update (id 2)
; and the update body (id 3) only log their registers and go on to the step to the next person,
; and the swimming test (id 4) answers the EAX the test set for the object. Every entry logs
; EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP and the locals [ESP+4] and [ESP+10h], and halts when the
; test asks.
bits 32
org 0x4348D0

LOG_COUNT  equ 0x2D0000     ; u32 entries
LOG_BASE   equ 0x2D0100     ; 64 bytes an entry
HALT_ON    equ 0x2CF100     ; u32 per id: non-zero halts
SWIM_EAX   equ 0x2CF000     ; u32 EAX per object (low byte of EDX)
BODY_EXIT  equ 0x2CF200     ; non-zero: the body leaves through the routine's epilogue

%macro at_link 1
    times (%1 + 0x400000 - 0x4348D0) - ($ - $$) db 0xCC
%endmacro

%macro log 1
    push dword %1
    call logger
%endmacro

setup:                      ; link 348D0h
    log 1
    mov dword [esp + 4], 0
    mov [esp + 0x6C], edi
    mov ecx, edi
    xor esi, esi
    mov ebp, [edi + 0x130D24]
    test ebp, ebp
    jle near 0x436F06
    jmp 0x4349A5

at_link 0x349A5             ; one person's whole update
    log 2
    jmp 0x4349E4

at_link 0x349E4             ; the step to the next person: the native's
    hlt

at_link 0x34D54             ; the update body
    log 3
    cmp dword [BODY_EXIT], 0
    jne near 0x436F06
    jmp 0x4349E4

at_link 0x36F06             ; the epilogue: the native's
    hlt

logger:
    pushad                  ; EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX upwards; then ret, id
    mov edi, [LOG_COUNT]
    inc dword [LOG_COUNT]
    shl edi, 6
    add edi, LOG_BASE
    mov eax, [esp + 36]
    mov [edi], eax
    mov eax, [esp + 28]
    mov [edi + 4], eax
    mov eax, [esp + 16]
    mov [edi + 8], eax
    mov eax, [esp + 24]
    mov [edi + 12], eax
    mov eax, [esp + 20]
    mov [edi + 16], eax
    mov eax, [esp + 4]
    mov [edi + 20], eax
    mov eax, [esp]
    mov [edi + 24], eax
    mov eax, [esp + 8]
    mov [edi + 28], eax
    lea eax, [esp + 40]     ; ESP of the logged code
    mov [edi + 32], eax
    mov ebx, [eax + 4]
    mov [edi + 36], ebx
    mov ebx, [eax + 0x10]
    mov [edi + 40], ebx
    mov eax, [esp + 36]
    cmp dword [HALT_ON + 4 * eax], 0
    je .go
    hlt
.go:
    popad
    ret 4

at_link 0x41C4C             ; Tarn::CollSwimFlat
    log 4
    movzx eax, dl
    mov eax, [SWIM_EAX + 4 * eax]
    ret
