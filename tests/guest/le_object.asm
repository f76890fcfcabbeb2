; Code object of the loader tests: linked at 0x10000, so it runs at 0x410000. Its absolute
; references are placeholders (DEADBEEFh) that only the executable's fixups fill in; the offsets
; of the sites are fixed by the ORG-relative layout below and mirrored in tests/le_test.cpp.
bits 32
org 0x410000

start:                                  ; +0x00
    mov eax, [dword 0xDEADBEEF]         ; +0x00 A1 imm32: site at +0x01 -> data object + 0x10
    mov ebx, 0xDEADBEEF                 ; +0x05 BB imm32: site at +0x06 -> code object + 0x40
    call [dword 0xDEADBEEF]             ; +0x0A FF 15 imm32: site at +0x0C -> code object + 0x80
    hlt                                 ; +0x10

    times 0x40 - ($ - $$) db 0x90
target:                                 ; +0x40
    ret

    times 0x80 - ($ - $$) db 0xCC
vector:                                 ; +0x80
    dd 0xDEADBEEF                       ; site at +0x80 -> code object + 0x40

    ; A dword that straddles the first page edge: recorded on both pages.
    times 0xFFE - ($ - $$) db 0
edge:                                   ; +0xFFE
    dd 0xDEADBEEF                       ; site at +0xFFE -> data object + 0
    db "second page"
