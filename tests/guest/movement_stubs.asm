; Stand-ins for the game routines the movement natives call, each at its own link address: every
; call is logged (routine id, EAX, EDX, EBX, ECX, the first two stack arguments, ESP), then the
; routine does the little its test asks of it through the control block and returns the EAX the
; test set for it, or halts when the test asks for a failing callee.
bits 32
org 0x427F2C

LOG_COUNT    equ 0x2D0000   ; u32 entries
LOG_BASE     equ 0x2D0100   ; 32 bytes an entry
RESULTS      equ 0x2CF000   ; u32 EAX per id
HALT_ON      equ 0x2CF100   ; u32 per id: non-zero halts the routine
MOVER_DX     equ 0x2CF200   ; added to the x the movers are given
MOVER_DY     equ 0x2CF204   ; added to the y
MOVER_LIFT   equ 0x2CF208   ; stored into lift_candidate by the movers
STEP_DX      equ 0x2CF20C   ; added to object_x by the step-down routine
STRETCH_H    equ 0x2CF210   ; the height the game's stretch gives the object
STRETCH_REGS equ 0x2CF220   ; ESI, EDI, EBP, ESP, EAX, EBX, ECX, EDX at the stretch's start

LIFT_CANDIDATE equ 0x144504
OBJECT_X       equ 0x61418
OBJECT_HEIGHT  equ 0x78D8C

%macro at_link 1
    times (%1 + 0x400000 - 0x427F2C) - ($ - $$) db 0xCC
%endmacro

%macro log_call 1
    cmp dword [HALT_ON + 4 * %1], 0
    je %%go
    hlt
%%go:
    push edi
    push esi
    mov edi, [LOG_COUNT]
    inc dword [LOG_COUNT]
    shl edi, 5
    add edi, LOG_BASE
    mov dword [edi], %1
    mov [edi + 4], eax
    mov [edi + 8], edx
    mov [edi + 12], ebx
    mov [edi + 16], ecx
    mov esi, [esp + 12]
    mov [edi + 20], esi
    mov esi, [esp + 16]
    mov [edi + 24], esi
    lea esi, [esp + 8]
    mov [edi + 28], esi
    pop esi
    pop edi
%endmacro

%macro plain 1
    log_call %1
    mov eax, [RESULTS + 4 * %1]
    ret
%endmacro

; x at [EBX], y at [ECX]; `this` in EAX.
%macro mover 1
    log_call %1
    mov esi, eax
    mov eax, [MOVER_LIFT]
    mov [esi + LIFT_CANDIDATE], eax
    mov eax, [MOVER_DX]
    add [ebx], eax
    mov eax, [MOVER_DY]
    add [ecx], eax
    mov eax, [RESULTS + 4 * %1]
    ret
%endmacro

class10_pose:               ; link 27F2Ch, id 3
    plain 3

at_link 0x41978             ; Tarn::CollTopFlat, id 12
    plain 12

at_link 0x41B30             ; Tarn::CollFlat, id 11
    plain 11

at_link 0x44EF4             ; Tarn::PathCheck, id 10
    plain 10

at_link 0x45768             ; the step-down routine, id 7: object_x[EDX] += STEP_DX
    log_call 7
    mov esi, eax
    mov eax, [STEP_DX]
    add [esi + OBJECT_X + 4 * edx], eax
    mov eax, [RESULTS + 4 * 7]
    ret

at_link 0x45AB8             ; the jumping mover, id 6
    mover 6

at_link 0x45DA8             ; the walking mover, id 5
    mover 5

at_link 0x47B90             ; Tarn::MoveMonster, id 4
    plain 4

at_link 0x47E2A             ; the routine's own stretch for hovering and jumping moves, id 8
    log_call 8
    mov [STRETCH_REGS], esi
    mov [STRETCH_REGS + 4], edi
    mov [STRETCH_REGS + 8], ebp
    mov [STRETCH_REGS + 12], esp
    mov [STRETCH_REGS + 16], eax
    mov [STRETCH_REGS + 20], ebx
    mov [STRETCH_REGS + 24], ecx
    mov [STRETCH_REGS + 28], edx
    mov eax, [STRETCH_H]
    mov [esi + OBJECT_HEIGHT + 4 * edi], eax
    mov eax, 0x5157
    jmp epilogue

at_link 0x483BC             ; the routine's epilogue: the native stops before it
epilogue:
    hlt

at_link 0x581DC             ; Image1::OMapDelete, id 1
    plain 1

at_link 0x584C0             ; Image1::OMapInsert, id 2
    plain 2
