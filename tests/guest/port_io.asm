; Port I/O as the game does it: PIT reload, VGA status polling with 8-, 16- and 32-bit INs, the
; DAC written across its wrap and read back, CRTC and sequencer through 16-bit OUTs (chain-4 off
; and a start address in mode 13h), end of interrupt, keyboard status, game port, an empty port.
bits 32
org 0x401000

RESULTS equ 0x480000

start:
    mov al, 0x36
    out 0x43, al
    mov al, 0x9C
    out 0x40, al
    mov al, 0x2E
    out 0x40, al

    mov dx, 0x3DA
    in al, dx
    mov [RESULTS+0], al
    in al, dx
    mov [RESULTS+1], al
    mov eax, 0xFFFFFFFF
    in ax, dx
    mov [RESULTS+4], eax
    mov eax, 0xFFFFFFFF
    in eax, dx
    mov [RESULTS+8], eax

    mov dx, 0x3C8
    mov al, 0xFF
    out dx, al
    inc dx
    mov al, 1
    out dx, al
    mov al, 2
    out dx, al
    mov al, 3
    out dx, al
    mov al, 0x44
    out dx, al
    mov al, 5
    out dx, al
    mov al, 6
    out dx, al
    mov dx, 0x3C7
    mov al, 0xFF
    out dx, al
    mov dx, 0x3C9
    mov ecx, 6
    mov edi, RESULTS+16
.read:
    in al, dx
    mov [edi], al
    inc edi
    loop .read

    mov dx, 0x3D4
    mov ax, 0x3413
    out dx, ax
    mov dx, 0x3C4
    mov ax, 0x0604
    out dx, ax
    mov dx, 0x3D4
    mov ax, 0x010C
    out dx, ax
    mov ax, 0x400D
    out dx, ax

    mov al, 0x20
    out 0x20, al

    in al, 0x64
    mov [RESULTS+24], al
    mov dx, 0x201
    in al, dx
    mov [RESULTS+25], al
    mov dx, 0x2F8
    in al, dx
    mov [RESULTS+26], al
    hlt
