; Image1::Distance (link 5F9A0h) and Sounds::BootSOS (link 6654Ch) written out as guest routines
; at their link addresses, for verifying their natives, and a caller at link 70000h that uses
; them and exits with status 0. Loaded over the synthetic hook image from link 5F9A0h up.
bits 32
org 0x45F9A0

DATA          equ 0x500000
HANDLES       equ 0x6072A0      ; the sample handle table, 16 dwords
CHANNELS      equ 0x6072E0      ; the sample channel table, 16 dwords
TIMER_VECTOR  equ 0xF0C00       ; timer event 0's handler dword
TIMER_STUB    equ 0xF0900       ; timer event 0's entry stub
SOUND_TIMER   equ 0x467C06

%macro place 1
    times (%1 - 0x45F9A0) - ($ - $$) db 0xCC
%endmacro

; EAX this, EDX x1, EBX y1, ECX x2, [ESP+4] y2: the distance, truncated; pops y2.
distance:
    sub esp, 12
    mov eax, ecx
    sub eax, edx
    mov [esp], eax
    mov eax, [esp + 16]
    sub eax, ebx
    mov [esp + 4], eax
    fild dword [esp]
    fmul st0, st0
    fild dword [esp + 4]
    fmul st0, st0
    faddp st1, st0
    fsqrt
    fnstcw [esp + 8]
    mov ax, [esp + 8]
    or ax, 0x0C00               ; round toward zero
    mov [esp + 10], ax
    fldcw [esp + 10]
    fistp dword [esp]
    fldcw [esp + 8]
    mov eax, [esp]
    add esp, 12
    ret 4

    place 0x46654C
; EAX the Sounds object, EDX the mode: sound on unless the mode is 1, the channel tables reset,
; the 40 Hz sound timer's vector and stub as timer event 0.
boot_sos:
    xor ecx, ecx
    cmp edx, 1
    setne cl
    mov [eax], ecx
    push edi
    mov edi, HANDLES
    mov ecx, 16
    mov eax, -1
    rep stosd
    mov edi, CHANNELS
    mov ecx, 16
    xor eax, eax
    rep stosd
    pop edi
    mov dword [TIMER_VECTOR], SOUND_TIMER
    mov word [TIMER_STUB], 0x15FF            ; call [vector]
    mov dword [TIMER_STUB + 2], TIMER_VECTOR
    mov word [TIMER_STUB + 6], 0xFF0F        ; host trap 110h: the callback's end
    mov byte [TIMER_STUB + 8], 0x10
    mov byte [TIMER_STUB + 9], 0x01
    mov byte [TIMER_STUB + 10], 0xCF         ; iret
    xor eax, eax
    ret

    place 0x470000
caller:
    mov esi, cases
    mov edi, DATA + 0x200       ; the results, a dword each
.next:
    cmp esi, cases_end
    je .sound
    push dword [esi + 12]
    mov edx, [esi]
    mov ebx, [esi + 4]
    mov ecx, [esi + 8]
    mov eax, DATA
    call distance
    mov [edi], eax
    add edi, 4
    add esi, 16
    jmp .next
.sound:
    mov eax, DATA + 0x100
    mov edx, 0
    call boot_sos
    mov eax, DATA + 0x100
    mov edx, 1
    call boot_sos               ; the timer is installed once
    mov eax, 0x4C00
    int 0x21

; x1, y1, x2, y2
cases:
    dd 0, 0, 3, 4
    dd 10, -20, -50, 60
    dd 0x7FFFFFFF, 0, 0x80000000, 0         ; dx wraps to 1
    dd 0, 0, 0x7FFFFFFF, 0x7FFFFFFF         ; beyond 2^31: 80000000h
    dd -5, -5, -5, -5
    dd 1, 2, 1000000, 2000000
cases_end:
