; VESA BIOS calls as a banked-mode game makes them: controller and mode information, set mode
; 101h, fill banks 0-4 with 11h, 22h, ... 55h through the window, plot pixel (100, 200) in
; bank 1, return to bank 0 and read the window back. Results go to RESULTS.
bits 32
org 0x401000

RESULTS equ 0x480000
INFO    equ 0x481000
WINDOW  equ 0xA0000

start:
    mov edi, INFO
    mov ax, 0x4F00
    int 0x10
    mov [RESULTS+0x00], eax

    mov edi, INFO+0x200
    mov cx, 0x0101
    mov ax, 0x4F01
    int 0x10
    mov [RESULTS+0x04], eax

    mov bx, 0x4101
    mov ax, 0x4F02
    int 0x10
    mov [RESULTS+0x08], eax

    xor esi, esi                ; bank number
.fill:
    mov edx, esi
    xor ebx, ebx                ; BH 0: set the window
    mov ax, 0x4F05
    int 0x10
    lea eax, [esi+1]
    imul eax, eax, 0x11111111   ; the bank's byte in all four lanes
    mov edi, WINDOW
    mov ecx, 0x4000
.store:
    mov [edi], eax
    add edi, 4
    dec ecx
    jnz .store
    inc esi
    cmp esi, 5
    jb .fill

    ; (100, 200) lies at 200 * 640 + 100 = 128100: bank 1, offset 62564.
    mov dx, 1
    xor bx, bx
    mov ax, 0x4F05
    int 0x10
    mov byte [WINDOW + 128100 - 0x10000], 0xEE

    xor dx, dx
    xor bx, bx
    mov ax, 0x4F05
    int 0x10
    xor eax, eax
    mov al, [WINDOW]
    mov [RESULTS+0x0C], eax

    mov dx, 0x7777
    mov bx, 0x0100              ; BH 1: get the window
    mov ax, 0x4F05
    int 0x10
    mov [RESULTS+0x10], edx

    mov ax, 0x4F03
    int 0x10
    mov [RESULTS+0x14], ebx
    hlt
