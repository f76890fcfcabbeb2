; Guest program for the fault report: known register values, a loop long enough to wrap the
; 64-entry EIP ring, one push, then ICEBP (F1), which the executor reports as an invalid opcode.
; Offsets: six 5-byte moves, mov ecx at 1Eh, the loop at 23h/24h, push at 26h, F1 at 27h.
bits 32
org 0x410000

    mov eax, 0x01234567
    mov ebx, 0x89ABCDEF
    mov edx, 0xDEADBEEF
    mov esi, 0x00C0FFEE
    mov edi, 0x0BADF00D
    mov ebp, 0x12345678
    mov ecx, 40
.loop:
    dec ecx
    jnz .loop
    push eax
    db 0xF1
