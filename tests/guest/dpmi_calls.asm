; DPMI calls through INT 31h as the game makes them: version, descriptors with a new base used
; through ES, an extended memory block, a simulated real-mode INT 21h, a protected-mode vector
; entered by INT, an unknown function, and an ignored vector. Results go to RESULTS.
bits 32
org 0x401000

RESULTS equ 0x480000
RMCS    equ 0x481000

start:
    mov ax, 0x0400
    int 0x31
    mov [RESULTS+0x00], eax
    mov [RESULTS+0x04], ebx
    mov [RESULTS+0x08], ecx
    mov [RESULTS+0x0C], edx

    mov cx, 2
    mov ax, 0x0000
    int 0x31
    sbb edx, edx
    mov [RESULTS+0x10], eax
    mov [RESULTS+0x14], edx
    mov bx, ax
    mov cx, 0x0050
    mov dx, 0x0000
    mov ax, 0x0007
    int 0x31
    mov cx, 0
    mov dx, 0xFFFF
    mov ax, 0x0008
    int 0x31
    mov es, bx
    mov byte [es:0x10], 0x5A
    push ds
    pop es

    mov bx, 0
    mov cx, 0x2000
    mov ax, 0x0501
    int 0x31
    mov [RESULTS+0x18], bx
    mov [RESULTS+0x1A], cx
    mov [RESULTS+0x1C], si
    mov [RESULTS+0x1E], di

    mov edi, RMCS
    mov dword [edi+0x1C], 0x3000
    mov dword [edi+0x10], 0x1234
    mov bl, 0x21
    mov bh, 0
    xor ecx, ecx
    mov ax, 0x0300
    int 0x31
    sbb edx, edx
    mov [RESULTS+0x20], edx

    mov bl, 0x60
    mov cx, cs
    mov edx, handler
    mov ax, 0x0205
    int 0x31
    mov eax, 0x11111111
    int 0x60
    mov [RESULTS+0x24], eax

    mov ax, 0x0004
    int 0x31
    sbb edx, edx
    mov [RESULTS+0x28], edx

    stc
    mov eax, 0xCAFEBABE
    int 0x1C
    sbb edx, edx
    mov [RESULTS+0x2C], eax
    mov [RESULTS+0x30], edx
    hlt

handler:
    mov eax, 0x600D600D
    iretd
