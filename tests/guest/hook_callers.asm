; Game code that reaches hooked routines through real calls, as the game does: register and
; stack arguments, the pops of the emulated return, the registers a native must leave alone, and
; natives that run guest routines which reach further hooks. Placed at link 70000h of the
; synthetic image, where no hook lies. Ends through INT 21h 4Ch: 11h-1Fh name a failed check;
; the last step exits with 7 from inside a guest call.
bits 32
org 0x470000

SCRATCH      equ 0x500000
WEIGH_ARGS   equ 0x466954   ; Sounds::QVsosInitSystem: 4 register args, 4 stack args popped
NESTED       equ 0x4598E4   ; Image1::atan64k: 4 register args, 1 stack arg popped
CONSTANT     equ 0x468AD0   ; RANDOM: no args
EXIT_INSIDE  equ 0x42AD6C   ; Tarn::Turn: no stack args

%macro fail_unless_equal 3
    cmp %1, %2
    je %%ok
    mov eax, 0x4C00 + %3
    int 0x21
%%ok:
%endmacro

start:
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, 0xB1B1B1B1
    mov [SCRATCH + 0x100], esp

    ; weighted sum of eight arguments: 1*1 + 2*2 + ... + 8*8 = 204
    push 8
    push 7
    push 6
    push 5
    mov eax, 1
    mov edx, 2
    mov ebx, 3
    mov ecx, 4
    call WEIGH_ARGS
    fail_unless_equal esp, [SCRATCH + 0x100], 0x11
    fail_unless_equal eax, 204, 0x12
    fail_unless_equal edx, 2, 0x13
    fail_unless_equal ebx, 3, 0x13
    fail_unless_equal ecx, 4, 0x13
    fail_unless_equal esi, 0x51515151, 0x14
    fail_unless_equal edi, 0xD1D1D1D1, 0x14
    fail_unless_equal ebp, 0xB1B1B1B1, 0x14
    fail_unless_equal eax, [SCRATCH], 0x15

    ; native -> guest routine -> hooked routine -> native -> guest routine, and back
    push 0x30000
    mov eax, 0x100
    mov edx, 0x20
    mov ebx, 0x0B0B0B0B
    mov ecx, 0x0C0C0C0C
    call NESTED
    fail_unless_equal esp, [SCRATCH + 0x100], 0x16
    fail_unless_equal eax, 0x100 + 0x20 + 0x1000 + 0x30000, 0x17
    fail_unless_equal edx, 0x20, 0x18
    fail_unless_equal ebx, 0x0B0B0B0B, 0x18
    fail_unless_equal ecx, 0x0C0C0C0C, 0x18
    fail_unless_equal esi, 0x51515151, 0x19
    fail_unless_equal edi, 0xD1D1D1D1, 0x19
    fail_unless_equal ebp, 0xB1B1B1B1, 0x19

    ; the exit inside the guest call ends the program here
    call EXIT_INSIDE
    mov eax, 0x4C1F
    int 0x21

    times 0x1000 - ($ - $$) db 0xCC
; 0x471000, called by the native of NESTED with EAX, EDX: EAX + EDX + CONSTANT()
sum_with_constant:
    mov ebx, eax
    call CONSTANT
    add eax, ebx
    add eax, edx
    mov ecx, 0xC2C2C2C2
    mov edx, 0xD2D2D2D2
    mov ebx, 0xB2B2B2B2
    mov esi, 0x52525252
    mov edi, 0xD3D3D3D3
    mov ebp, 0xB3B3B3B3
    ret

    times 0x1080 - ($ - $$) db 0xCC
; 0x471080, called by the native of CONSTANT
constant_value:
    mov eax, 0x1000
    mov edx, 0xD4D4D4D4
    ret

    times 0x1100 - ($ - $$) db 0xCC
; 0x471100, called by the native of EXIT_INSIDE with EAX = 7
exits:
    mov ah, 0x4C
    int 0x21

    times 0x1180 - ($ - $$) db 0xCC
; 0x471180: a stretch for run_guest_until that reaches a hooked routine; stop at 0x471187
stretch:
    call CONSTANT
    mov ebx, eax
stretch_end:
    hlt
