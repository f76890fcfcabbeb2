; Guest program for machine time: an idle loop on HLT, a busy loop, an IRQ 0 handler that counts
; and sends end of interrupt, one that counts and chains to the BIOS default vector, and a timer
; event callback that counts. Fixed offsets so the test can point vectors and EIP here.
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
irq0_eoi:               ; 0x401020
    inc dword [ticks]
    mov al, 0x20
    out 0x20, al
    iret

    times 0x30 - ($ - $$) db 0x90
irq0_chain:             ; 0x401030: the default stub acknowledges and returns
    inc dword [chained]
    jmp 0x08:0xF0040

    times 0x40 - ($ - $$) db 0x90
callback:               ; 0x401040: a timer event's handler, reached by CALL from its stub
    inc dword [calls]
    ret

    times 0x80 - ($ - $$) db 0x90
ticks:                  ; 0x401080
    dd 0
chained:                ; 0x401084
    dd 0
calls:                  ; 0x401088
    dd 0
