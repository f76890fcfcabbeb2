; Guest program: asks DOS to run a program over and over, never doing anything else.
bits 32
org 0x410000

start:
    push ds
    pop es
.again:
    mov ax, ds
    mov [block + 0x0A], ax
    mov eax, 0x4B00
    mov edx, name
    mov ebx, block
    int 0x21
    jmp .again

name:  db "LOOP.EXE", 0
tail:  db 0, 13
block: dw 0
       dd 0
       dd tail
       dw 0
