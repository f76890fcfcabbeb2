; Guest program for the benchmark: a busy loop that passes a fixed site once per round, where
; the test plants a native that counts a published game frame. Loaded by game_like_exe.
bits 32
org 0x410000

start:
    mov ecx, 20000
.spin:
    dec ecx
    jnz .spin
    times 0x40 - ($ - $$) db 0x90
frame_site:             ; 0x410040: four bytes the test's trap replaces
    nop
    nop
    nop
    nop
    jmp start
