; Benchmark guest: an endless frame of the block work game code does with the string instructions:
; a 320x200 back buffer cleared with REP STOSD and filled with REP STOSB, copied to the screen with
; REP MOVSD, sprite rows copied with short REP MOVSB, a palette remap through LODSB/XLAT/STOSB,
; string lengths by REPNE SCASB, compares by REPE CMPSB and an overlapping copy run backwards.
; Each frame adds one to the dword at PASSES; a timer-event handler sits at a fixed offset.
bits 32
org 0x401000

DATA    equ 0x500000
BACK    equ 0x600000        ; 320x200 back buffer
SCREEN  equ 0x610000        ; 320x200 "video memory"
SPRITE  equ DATA + 0x1000   ; 16 rows of 17 bytes
REMAP   equ DATA + 0x2000   ; 256-byte palette remap table
TEXT    equ DATA + 0x2200   ; NUL-terminated strings
PASSES  equ DATA + 0x3000
CALLS   equ DATA + 0x3004

start:
        sti
        cld
        ; remap table: i -> (i * 7) & 0xFF; some text
        xor eax, eax
        mov edi, REMAP
.table: mov [edi + eax], al
        imul edx, eax, 7
        mov [edi + eax], dl
        inc eax
        cmp eax, 256
        jb .table
        mov edi, TEXT
        mov ecx, 4
.text:  mov dword [edi], 'QUOR'
        mov dword [edi + 4], 'VANE'
        mov dword [edi + 8], ' SAV'
        mov dword [edi + 12], 'E GA'
        mov dword [edi + 16], 'ME 0'
        mov byte [edi + 20], 0
        add edi, 32
        dec ecx
        jnz .text

frame:
        ; clear the back buffer by dwords, then a band of colour by bytes
        mov edi, BACK
        mov ecx, 320 * 200 / 4
        xor eax, eax
        rep stosd
        mov edi, BACK + 320 * 20
        mov ecx, 320 * 40
        mov al, [PASSES]
        rep stosb

        ; 24 sprites of 16 rows, each row a short REP MOVSB
        mov ebx, 24
.sprite:
        mov esi, SPRITE
        lea edi, [ebx * 8 + BACK + 320 * 80]
        mov edx, 16
.row:   mov ecx, 17
        rep movsb
        add edi, 320 - 17
        dec edx
        jnz .row
        dec ebx
        jnz .sprite

        ; remap one scan line through the palette table
        mov esi, BACK + 320 * 100
        mov edi, esi
        mov ebx, REMAP
        mov ecx, 320
.remap: lodsb
        xlatb
        stosb
        dec ecx
        jnz .remap

        ; string lengths and compares
        mov edx, 4
        mov ebx, TEXT
.str:   mov edi, ebx
        xor eax, eax
        mov ecx, -1
        repne scasb
        not ecx
        dec ecx
        mov esi, TEXT
        mov edi, ebx
        repe cmpsb
        add ebx, 32
        dec edx
        jnz .str

        ; an overlapping copy that must run backwards
        std
        mov esi, BACK + 320 * 150 + 99
        mov edi, BACK + 320 * 150 + 103
        mov ecx, 100
        rep movsb
        cld

        ; present: the whole back buffer to the screen by dwords
        mov esi, BACK
        mov edi, SCREEN
        mov ecx, 320 * 200 / 4
        rep movsd

        inc dword [PASSES]
        jmp frame

        times 0x200 - ($ - $$) db 0x90
timer_handler:          ; 0x401200
        inc dword [CALLS]
        ret
