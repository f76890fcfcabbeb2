; Game-shaped routines for the differential verifier, each replaced by a test native: the callers
; at the start end in HLT after their call; the routines follow from 401400h. Addresses are fixed
; (the test names them).
bits 32
org 0x401000

DATA equ 0x500000

%macro place 1
    times (%1 - 0x401000) - ($ - $$) db 0xCC
%endmacro

; 0x401000: ADD3(5, 7, 100)
call_add:
    mov eax, 5
    mov edx, 7
    push 100
    call add3
    hlt

    place 0x401040
; 0x401040: ADD3 ECX times
call_add_n:
    push ecx
    mov eax, 5
    mov edx, 7
    push 100
    call add3
    pop ecx
    loop call_add_n
    hlt

    place 0x401080
call_outer:
    call outer
    hlt

    place 0x4010C0
call_exits:
    call exits
    hlt

    place 0x401100
call_smc:
    call smc
    hlt

    place 0x401140
call_spin:
    call spin
    hlt

    place 0x401180
call_fault:
    call fault
    hlt

    place 0x4011C0
call_modeset:
    call modeset
    hlt

    place 0x401200
call_value:
    call value
    hlt

    place 0x401400
; EAX + EDX + the stack argument, also stored at DATA; pops its argument.
add3:
    add eax, edx
    add eax, [esp + 4]
    mov [DATA], eax
    ret 4

    place 0x401440
; ADD3(1, 2, 3) + 1000, stored at DATA + 4.
outer:
    mov eax, 1
    mov edx, 2
    push 3
    call add3
    add eax, 1000
    mov [DATA + 4], eax
    ret

    place 0x401480
; Marks DATA + 8, then ends the program with status 7.
exits:
    mov dword [DATA + 8], 0x55
    mov eax, 0x4C07
    int 0x21
    ret

    place 0x4014C0
; Patches the value routine's immediate, then calls it: returns 42h.
smc:
    mov byte [value + 1], 0x42
    call value
    ret

    place 0x401500
spin:
    nop
    nop
    nop
    nop
    jmp spin

    place 0x401540
; Marks DATA + 12, then meets an invalid opcode.
fault:
    mov dword [DATA + 12], 0x66
    int1
    ret

    place 0x401580
; Sets mode 13h and returns 9.
modeset:
    mov eax, 0x13
    int 0x10
    mov eax, 9
    ret

    place 0x4015C0
value:
    mov eax, 0x11
    ret
