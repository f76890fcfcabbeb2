; Guest program for the timer interrupt: a handler that counts IRQ 0 and sends end of interrupt,
; an idle loop on HLT and a busy loop. Fixed offsets so the test can point vectors and EIP here.
bits 32
org 0x401000

idle:                   ; 0x401000: interrupts on, sleep until the next one, forever
    sti
.again:
    hlt
    jmp .again

    times 0x10 - ($ - $$) db 0x90
busy:                   ; 0x401010: interrupts on, spin
    sti
    jmp $

    times 0x20 - ($ - $$) db 0x90
handler:                ; 0x401020: IRQ 0 handler
    inc dword [count]
    mov al, 0x20
    out 0x20, al
    iret

    times 0x40 - ($ - $$) db 0x90
count:                  ; 0x401040
    dd 0
