; Decoder corpus: a wide mix of one- and two-byte opcodes, x87, 16- and 32-bit addressing,
; prefixes and every immediate form. Never run; the decoder test walks it and compares each
; instruction's length with objdump's.
bits 32
org 0x10000

; Every memory-operand form of the instructions below, applied to one address.
%macro memops 1
    add [%1], eax
    or [%1], cl
    adc eax, [%1]
    sbb bl, [%1]
    and [%1], esp
    sub [%1], bp
    xor edi, [%1]
    cmp [%1], esi
    mov [%1], al
    mov eax, [%1]
    mov [%1], es
    mov ds, [%1]
    lea edx, [%1]
    add dword [%1], 0x12345678
    sub word [%1], 0x1234
    cmp dword [%1], 5
    xor byte [%1], 0x80
    test dword [%1], 0x1234567
    test word [%1], 0x4321
    test byte [%1], 7
    not dword [%1]
    neg byte [%1]
    mul dword [%1]
    imul word [%1]
    div byte [%1]
    idiv dword [%1]
    mov byte [%1], 0x11
    mov word [%1], 0x2233
    mov dword [%1], 0x44556677
    shl dword [%1], 3
    sar byte [%1], 1
    rol word [%1], cl
    rcr dword [%1], 1
    inc dword [%1]
    dec byte [%1]
    push dword [%1]
    pop dword [%1]
    call [%1]
    jmp [%1]
    call far [%1]
    imul eax, [%1], 100000
    imul cx, [%1], 3
    imul edx, [%1]
    xchg [%1], ebx
    test [%1], dh
    les eax, [%1]
    lds bx, [%1]
    bound eax, [%1]
    arpl [%1], ax
    movzx eax, byte [%1]
    movzx ecx, word [%1]
    movsx edx, byte [%1]
    movsx bx, byte [%1]
    setz [%1]
    setg [%1]
    cmovnz eax, [%1]
    bt [%1], eax
    bts dword [%1], 5
    btr word [%1], 15
    btc [%1], cx
    bsf eax, [%1]
    bsr dx, [%1]
    shld [%1], eax, 4
    shrd [%1], ebx, cl
    xadd [%1], ecx
    cmpxchg [%1], edx
    lss esp, [%1]
    lfs eax, [%1]
    lgs bx, [%1]
    fld dword [%1]
    fld qword [%1]
    fld tword [%1]
    fstp qword [%1]
    fst dword [%1]
    fild word [%1]
    fild dword [%1]
    fild qword [%1]
    fistp dword [%1]
    fist word [%1]
    fistp qword [%1]
    fadd dword [%1]
    fmul qword [%1]
    fsub dword [%1]
    fdivr qword [%1]
    fcomp dword [%1]
    fiadd word [%1]
    fidiv dword [%1]
    fnstcw [%1]
    fldcw [%1]
    fnstsw [%1]
    fnstenv [%1]
    fldenv [%1]
    fnsave [%1]
    frstor [%1]
    fbld [%1]
    fbstp [%1]
%endmacro

start:
    ; 32-bit addressing: every mod/rm form, SIB with and without base and index
    memops eax
    memops ebx
    memops ecx+8
    memops edx-128
    memops esi+0x12345
    memops edi-0x1000
    memops ebp
    memops ebp+4
    memops ebp-0x200
    memops esp
    memops esp+8
    memops esp+0x100
    memops 0x12345678
    memops eax+ecx
    memops eax+ecx*2
    memops ebx+esi*4+8
    memops ebp+edi*8+0x1000
    memops ecx*4+0x100
    memops esp+eax
    memops ebp+edx*2
    memops esp+ebp*4-8
    ; 16-bit addressing (67 prefix)
    memops bx+si
    memops bx+di
    memops bp+si
    memops bp+di
    memops si
    memops di
    memops word 0x1234
    memops bx
    memops bp+4
    memops bx+si+0x1234
    memops bp-2
    memops di+0x7F
    memops bp+di-0x300
    ; segment overrides
    memops es:eax
    memops cs:ebx+4
    memops ss:esi*2+0x40
    memops ds:ebp-4
    memops fs:0x30
    memops gs:bx+si

    ; forms nasm does not choose by itself
    db 0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12   ; [d32] through SIB, no base, no index
    db 0x8B, 0x04, 0xA0                           ; SIB index 4 with scale: no index
    db 0x8B, 0x44, 0x25, 0x08                     ; [ebp+d8] through SIB
    db 0x8B, 0x84, 0x20, 0, 1, 0, 0               ; [eax+d32] through SIB
    db 0x8B, 0x80, 0x10, 0, 0, 0                  ; [eax+d32] for a small disp
    db 0x82, 0xC0, 0x01                           ; 82: alias of 80
    db 0xF6, 0xC8, 0x01                           ; F6 /1: alias of TEST
    db 0xF7, 0xC8, 0x01, 0, 0, 0                  ; F7 /1
    db 0xC0, 0xF0, 0x03                           ; C0 /6

    ; ALU accumulator and register forms
    add al, 1
    add eax, 0x12345678
    add ax, 0x1234
    or al, 2
    or eax, 3
    adc al, 4
    adc eax, 0x10000
    sbb al, 5
    sbb ax, 6
    and al, 7
    and eax, 0xFFFFFF00
    sub al, 8
    sub eax, 0x99999
    xor al, 9
    xor eax, 0x77777
    cmp al, 10
    cmp eax, 0x88888
    cmp ax, 0x8888
    add ecx, edx
    add cl, dh
    mov ebx, eax
    mov bx, ax
    add esi, 5
    add esi, 500
    add si, 500
    add bl, 7
    test eax, 0x10000
    test al, 1
    test ax, 2
    test ecx, edx
    xchg eax, ecx
    xchg ax, dx
    xchg ebx, esi
    nop
    daa
    das
    aaa
    aas
    aam
    aad
    aam 16
    aad 7
    cwde
    cdq
    cbw
    cwd
    sahf
    lahf
    pushfd
    popfd
    pushf
    popf
    pushad
    popad
    pushaw
    popaw
    cmc
    clc
    stc
    cli
    sti
    cld
    std
    hlt
    wait
    int3
    int 0x21
    into
    iretd
    iret
    xlatb
    leave
    ret
    ret 8
    retf
    retf 0x10
    o16 ret
    o16 ret 4
    enter 16, 0
    enter 0x1000, 3

    ; registers
    inc eax
    inc di
    dec ecx
    dec si
    push eax
    push bp
    push edi
    pop ebx
    pop sp
    pop esi
    push es
    push cs
    push ss
    push ds
    pop es
    pop ss
    pop ds
    push fs
    push gs
    pop fs
    pop gs
    push 5
    push -1
    push 0x12345678
    push word 0x1234
    push word 5
    mov al, 1
    mov ch, 2
    mov bh, 0xFF
    mov eax, 0x12345678
    mov edi, 1
    mov dx, 0x1234
    mov sp, 0x8000
    mov eax, cr0
    mov cr0, eax

    ; moffs with and without a16 and o16
    mov al, [0x12345678]
    mov eax, [0x12345678]
    mov ax, [0x12345678]
    mov [0x12345678], al
    mov [0x12345678], eax
    mov [0x12345678], ax
    mov al, [fs:0x100]
    a16 mov al, [0x1234]
    a16 mov eax, [0x1234]
    a16 mov [0x1234], ax

    ; strings with repeat, operand-size, address-size and segment prefixes
    movsb
    movsd
    movsw
    rep movsb
    rep movsd
    rep movsw
    a16 rep movsd
    a16 movsb
    es movsd
    fs rep movsb
    cmpsb
    repe cmpsd
    repne cmpsw
    scasb
    repne scasb
    repe scasd
    a16 repne scasb
    stosb
    rep stosd
    rep stosw
    lodsb
    lodsd
    rep lodsw
    gs lodsb
    insb
    rep insd
    outsb
    rep outsw
    fs outsb

    ; shifts and groups on registers
    shl eax, 1
    shr ebx, cl
    sar cx, 4
    rol al, 3
    ror dl, 1
    rcl esi, cl
    rcr di, 7
    sal bh, cl
    not ecx
    neg ax
    mul bl
    imul edx
    div cx
    idiv esi
    inc bl
    dec dh
    call eax
    jmp esi
    push ecx
    imul eax, ecx, 3
    imul eax, ecx, 1000
    imul cx, dx, 1000
    bswap eax
    bswap ecx
    bswap edi
    shld eax, edx, 8
    shrd ecx, ebx, cl
    shld ax, dx, cl
    bt eax, 3
    bts ecx, edx
    btr ax, 7
    btc edx, 31
    bsf eax, ecx
    bsr ecx, edx
    movzx eax, al
    movzx eax, cx
    movsx eax, bh
    movsx ebx, si
    cmovb eax, ecx
    cmovge dx, bx
    sete al
    setne bh
    setl cl
    xadd eax, ebx
    cmpxchg ecx, edx
    cpuid
    rdtsc

    ; port I/O
    in al, 0x60
    in ax, 0x61
    in eax, 0x62
    out 0x43, al
    out 0x40, ax
    out 0x41, eax
    in al, dx
    in eax, dx
    in ax, dx
    out dx, al
    out dx, eax
    out dx, ax

    ; x87 register forms
    fld st1
    fst st2
    fstp st3
    fxch st1
    fadd st0, st1
    fadd st1, st0
    faddp st1, st0
    fsub st0, st2
    fsubrp st1, st0
    fmul st0, st3
    fmulp st2, st0
    fdiv st0, st4
    fdivrp st1, st0
    fcom st1
    fcomp st2
    fcompp
    fucom st1
    fucomp st1
    fucompp
    fchs
    fabs
    ftst
    fxam
    fld1
    fldz
    fldpi
    fldl2e
    fldln2
    fldlg2
    fldl2t
    f2xm1
    fyl2x
    fptan
    fpatan
    fxtract
    fprem
    fprem1
    fdecstp
    fincstp
    fsqrt
    fsincos
    frndint
    fscale
    fsin
    fcos
    fnstsw ax
    fnclex
    fninit
    ffree st5
    fnop

    ; relative branches: short, near, and o16 forms
back:
    jz back
    jnz fwd
    jo back
    jno back
    jb back
    jae back
    jbe back
    ja back
    js back
    jns back
    jp back
    jnp back
    jl back
    jge back
    jle back
    jg back
    jz near back
    jnz near fwd
    js near fwd
    jg near back
    loop back
    loope back
    loopne back
    jecxz back
    a16 loop back
    a16 jcxz back
    jmp short back
    jmp near fwd
    call fwd
    call back
    jmp word back
    call word back
    db 0x66, 0x0F, 0x84, 0xFE, 0xFF               ; o16 jz rel16 (nasm keeps rel32 here)
    db 0x66, 0x0F, 0x8F, 0x10, 0x00               ; o16 jg rel16
    jmp 0x08:0x12345678
    call 0x08:0x12345678
    jmp word 0x10:0x1234
    call word 0x10:0x1234
    ; lock and several prefixes in one instruction
    lock add [eax], ecx
    lock xadd [ebx], edx
    lock inc dword [esp+4]
    db 0x66, 0x67, 0xF3, 0xA5                     ; o16 a16 rep movsw
    db 0x64, 0x66, 0x89, 0x44, 0x24, 0x08         ; fs: o16 mov [esp+8], ax
    db 0x2E, 0x67, 0x8B, 0x46, 0xFC               ; cs: a16 mov eax, [bp-4]
fwd:
    nop
