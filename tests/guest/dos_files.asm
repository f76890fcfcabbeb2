; Guest program: open, read, seek, write, create, find and delete through INT 21h on the host's
; run directory and asset package, and direct console input with its ZF. Exits through 4Ch with
; AL = 0 on success, else the failing step.
bits 32
org 0x401000

BUF     equ 0x500000
DTA     equ 0x500100
COUNT   equ 0x500200

%macro fail_if_carry 1
    jnc %%ok
    mov eax, 0x4C00 + %1
    int 0x21
%%ok:
%endmacro

; Exits with the code unless condition cc holds (short jumps only).
%macro fail_unless 2
    j%+1 %%ok
    mov eax, 0x4C00 + %2
    int 0x21
%%ok:
%endmacro

%macro fail_unless_eax 2
    cmp eax, %1
    je %%ok
    mov eax, 0x4C00 + %2
    int 0x21
%%ok:
%endmacro

start:
    ; 1: open an asset for reading, through a lower-case path walked ignoring case
    mov eax, 0x3D00
    mov edx, readme
    int 0x21
    fail_if_carry 1
    mov ebx, eax
    and ebx, 0xFFFF

    ; 2-3: read five bytes
    mov ah, 0x3F
    mov ecx, 5
    mov edx, BUF
    int 0x21
    fail_if_carry 2
    fail_unless_eax 5, 2
    cmp dword [BUF], 'Hell'
    fail_unless e, 3
    cmp byte [BUF + 4], 'o'
    fail_unless e, 3

    ; 4: seek to 7 bytes before the end; DX:AX = the new position
    mov eax, 0x4202
    mov ecx, 0xFFFF
    mov edx, 0xFFF9
    int 0x21
    fail_if_carry 4
    test eax, 0xFFFF0000        ; EAX's upper half is cleared
    fail_unless z, 4
    test dx, dx
    fail_unless z, 4
    fail_unless_eax README_LEN - 7, 4

    mov ah, 0x3E
    int 0x21

    ; 5-6: open a game file for read/write (copied into the run directory), patch it in place
    mov eax, 0x3D02
    mov edx, save1
    int 0x21
    fail_if_carry 5
    mov ebx, eax
    and ebx, 0xFFFF
    mov eax, 0x4200
    xor ecx, ecx
    mov edx, 5
    int 0x21
    fail_if_carry 5
    mov ah, 0x40
    mov ecx, 3
    mov edx, patch
    int 0x21
    fail_if_carry 6
    fail_unless_eax 3, 6
    mov ah, 0x3E
    int 0x21

    ; 7: create a file in a new directory and write four bytes
    mov ah, 0x3C
    xor ecx, ecx
    mov edx, newsav
    int 0x21
    fail_if_carry 7
    mov ebx, eax
    and ebx, 0xFFFF
    mov ah, 0x40
    mov ecx, 4
    mov edx, abcd
    int 0x21
    fail_unless_eax 4, 7
    mov ah, 0x3E
    int 0x21

    ; 8: find *.SAV: the run directory's copy hides the asset, so exactly one entry of 8 bytes
    mov ah, 0x1A
    mov edx, DTA
    int 0x21
    mov dword [COUNT], 0
    mov ah, 0x4E
    xor ecx, ecx
    mov edx, pattern
    int 0x21
    jc .found_all
.next:
    inc dword [COUNT]
    mov ah, 0x4F
    int 0x21
    jnc .next
.found_all:
    fail_unless_eax 0x12, 8
    mov eax, [COUNT]
    fail_unless_eax 1, 8
    mov eax, [DTA + 0x1A]
    fail_unless_eax SAVE1_LEN, 8
    cmp dword [DTA + 0x1E], 'SAVE'
    fail_unless e, 8

    ; 9: the created file is listed in its directory with its size
    mov ah, 0x4E
    xor ecx, ecx
    mov edx, subpattern
    int 0x21
    fail_if_carry 9
    mov eax, [DTA + 0x1A]
    fail_unless_eax 4, 9

    ; 10-11: delete it; a second delete fails with 2
    mov ah, 0x41
    mov edx, newsav
    int 0x21
    fail_if_carry 10
    mov ah, 0x41
    mov edx, newsav
    int 0x21
    fail_unless c, 11
    and eax, 0xFFFF
    fail_unless_eax 2, 11

    ; 12-13: direct console input: the key comes with ZF clear, the empty queue answers AL = 0
    ; with ZF set; only CF and ZF of the service reach the guest's flags
    mov eax, 0x0600
    mov edx, 0xFF
    cmp eax, eax                ; ZF set before the call
    int 0x21
    fail_unless nz, 12
    and eax, 0xFFFF
    fail_unless_eax 0x0661, 12
    mov eax, 0x06AA
    test eax, eax               ; ZF clear before the call
    int 0x21
    fail_unless z, 13
    fail_unless_eax 0x0600, 13

    ; console and exit
    mov ah, 0x40
    mov ebx, 1
    mov ecx, done_len
    mov edx, done
    int 0x21
    mov eax, 0x4C00
    int 0x21

README_LEN equ 23   ; "Hello from the assets", CR, LF
SAVE1_LEN  equ 8    ; "slot one"

readme:     db "c:\quorvane\data\readme.txt", 0
save1:      db "C:\QUORVANE\SAVE1.SAV", 0
patch:      db "ONE"
newsav:     db "SAVEGAME\NEW.SAV", 0
abcd:       db "abcd"
pattern:    db "C:\QUORVANE\*.SAV", 0
subpattern: db "savegame\*.*", 0
done:       db "done", 13, 10
done_len    equ $ - done
