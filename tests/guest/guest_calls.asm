; Routines that native code calls through call_guest and runs with run_guest_until: one every
; 100h bytes from the load address, each testing one way a guest call can end.
bits 32
org 0x401000

SCRATCH equ 0x500000

; 0x401000: returns popping two dwords above its return address
ret_pops_two:
    mov eax, 0xA0A0A0A0
    ret 8

    times 0x100 - ($ - $$) db 0xCC
; 0x401100: records its registers and stack, clobbers every register, returns 600DF00Dh
record_and_clobber:
    mov [SCRATCH + 0x00], eax
    mov [SCRATCH + 0x04], edx
    mov [SCRATCH + 0x08], ebx
    mov [SCRATCH + 0x0C], ecx
    mov eax, [esp]
    mov [SCRATCH + 0x10], eax
    mov eax, [esp + 4]
    mov [SCRATCH + 0x14], eax
    mov eax, [esp + 8]
    mov [SCRATCH + 0x18], eax
    mov [SCRATCH + 0x1C], esp
    mov ecx, 0xC1C1C1C1
    mov edx, 0xD1D1D1D1
    mov ebx, 0xB1B1B1B1
    mov esi, 0x51515151
    mov edi, 0xD2D2D2D2
    mov ebp, 0xB2B2B2B2
    mov eax, 0x600DF00D
    ret

    times 0x200 - ($ - $$) db 0xCC
; 0x401200
halts:
    hlt

    times 0x300 - ($ - $$) db 0xCC
; 0x401300: polls forever
spins:
    jmp spins

    times 0x400 - ($ - $$) db 0xCC
; 0x401400: ends the program from inside the call, its return address still on the stack
exits:
    mov ah, 0x4C
    int 0x21

    times 0x500 - ($ - $$) db 0xCC
; 0x401500: reaches the return trap with a dword more on the stack than the call left
jumps_to_return_trap_low:
    push 0
    jmp 0xF0800

    times 0x600 - ($ - $$) db 0xCC
; 0x401600: a stretch for run_guest_until, with a DOS service call in it
stretch:
    mov eax, 1
    mov ah, 0x30        ; DOS version: served by the host on the way
    int 0x21
    mov ebx, 2
stop_a:                 ; 0x40160E
    mov ecx, 3
    mov edx, 4
stop_b:                 ; 0x401618
    mov esi, 5
    hlt
