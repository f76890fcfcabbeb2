; The synthetic game: what the host must do for a DOS extender game, in the order a game does it.
; It checks the VESA BIOS and sets mode 101h, then mode 13h with its own DAC colours and a picture
; (four coloured quarters and a white square in the middle), reads a data file of its package,
; opens its resource file and keeps it open with the handle and the offsets of the title picture
; and palette where the game keeps them (the host menus load their artwork from there),
; writes a save file, reprograms the PIT to 100 Hz and hooks IRQ 0 (counting ticks where the
; game keeps its tick counter) and IRQ 1 (a ring of the raw bytes read from port 60h), starts its
; sound system (whose 40 Hz timer routine make_fixture plants at the game's address, counting its
; calls), plays a looping sample full left on channel 0 and loads a song. Then it polls and sleeps in HLT until
; Escape arrives, runs the movie player through DOS EXEC on the package's EQV.TGV (make_fixture's
; movie) and exits with a code that tells what the EXEC answered: 32, plus 1 when CF came back set,
; plus 2 when EAX was not 0.
;
; Loaded at link 0x70000 inside the game-shaped code object (org = link + 0x400000).
bits 32
org 0x470000

RESULTS    equ 0x600000         ; link 0x200000, the data object
R_VBE_SIG  equ RESULTS + 0x00   ; first dword of the controller information ("VESA")
R_VBE_SET  equ RESULTS + 0x04   ; EAX after 4F02h
R_READ     equ RESULTS + 0x08   ; EAX after the data-file read (bytes read)
R_WRITE    equ RESULTS + 0x0C   ; EAX after the save-file write (bytes written)
R_DATA     equ RESULTS + 0x10   ; the first 16 bytes of the data file
R_KEYS     equ RESULTS + 0x20   ; number of bytes the keyboard handler read
R_ESCAPE   equ RESULTS + 0x24   ; 1 once an Escape make code arrived
R_FAILED   equ RESULTS + 0x28   ; step number of the first failed DOS call, 0 when none
R_SAMPLE   equ RESULTS + 0x2C   ; EAX after the play-sample call (the channel)
R_SOUND_TICKS equ RESULTS + 0x30 ; calls of the sound timer routine (make_fixture's)
R_SONG     equ RESULTS + 0x34   ; EAX after the play-song call (0 when the song parsed)
SONG       equ RESULTS + 0x4000 ; the HMI song make_fixture puts in the data object
SOUNDS     equ RESULTS + 0x100  ; the game's Sounds object: its first dword is sound-on
R_RING     equ RESULTS + 0x40   ; the last 64 bytes from port 60h, in arrival order
VBE_INFO   equ RESULTS + 0x1000
ART_HANDLE equ 0x581B14         ; the game's open resource file
ART_PICTURE_AT equ 0x5839F8     ; its title picture's offset
ART_PALETTE_AT equ 0x5839A0     ; its title palette's offset
ART_PICTURE equ 232             ; where make_fixture puts them in HIPAK.RSC
ART_PALETTE equ 232 + 2 * 640 * 480
TICKS      equ 0x607473         ; the game's tick counter (link 0x207473, unaligned)

WINDOW     equ 0xA0000
PIT_RELOAD equ 11932            ; 1193182 Hz / 11932 = 100 Hz
SPIN_PER_TICK equ 3000          ; polling rounds (3 instructions each) before each HLT
BOOT_SOS   equ 0x46654C         ; Sounds::BootSOS
PLAY_SAMPLE equ 0x466C3C        ; Sounds::QVsosPlaySample: 5 stack dwords popped
PLAY_SONG  equ 0x466DEC         ; Sounds::QVsosPlaySong

start:
    push ds                     ; ES starts on the program segment prefix
    pop es

    ; --- VESA BIOS: controller information, then the banked 640x480 mode ---
    mov edi, VBE_INFO
    mov ax, 0x4F00
    int 0x10
    mov eax, [VBE_INFO]
    mov [R_VBE_SIG], eax
    mov bx, 0x0101
    mov ax, 0x4F02
    int 0x10
    mov [R_VBE_SET], eax
    mov edi, WINDOW             ; a stripe in bank 0 that mode 13h must clear again
    mov ecx, 640 * 8
    mov al, 7
    rep stosb

    ; --- mode 13h, the DAC, the picture ---
    mov ax, 0x0013
    int 0x10
    mov dx, 0x3C8
    xor al, al
    out dx, al
    inc dx
    mov esi, palette
    mov ecx, palette_end - palette
.dac:
    lodsb
    out dx, al
    loop .dac

    mov edi, WINDOW
    xor edx, edx                ; y
.row:
    xor ecx, ecx                ; x
.pixel:
    xor ebx, ebx                ; quarter: 2 for the lower half, +1 for the right half
    cmp edx, 100
    jb .upper
    mov bl, 2
.upper:
    cmp ecx, 160
    jb .left
    inc ebx
.left:
    mov al, [quarter_colours + ebx]
    cmp ecx, 140
    jb .store
    cmp ecx, 180
    jae .store
    cmp edx, 80
    jb .store
    cmp edx, 120
    jae .store
    mov al, 4                   ; the white square
.store:
    stosb
    inc ecx
    cmp ecx, 320
    jb .pixel
    inc edx
    cmp edx, 200
    jb .row

    ; --- a data file of the package ---
    mov eax, 0x3D00
    mov edx, data_name
    int 0x21
    jc fail_open
    movzx ebx, ax
    mov ah, 0x3F
    mov ecx, 16
    mov edx, R_DATA
    int 0x21
    jc fail_read
    mov [R_READ], eax
    mov ah, 0x3E
    int 0x21

    ; --- the resource file, left open ---
    mov eax, 0x3D00
    mov edx, art_name
    int 0x21
    jc fail_art
    movzx eax, ax
    mov [ART_HANDLE], eax
    mov dword [ART_PICTURE_AT], ART_PICTURE
    mov dword [ART_PALETTE_AT], ART_PALETTE

    ; --- a save file in the run directory ---
    mov ah, 0x3C
    xor ecx, ecx
    mov edx, save_name
    int 0x21
    jc fail_create
    movzx ebx, ax
    mov ah, 0x40
    mov ecx, save_text_end - save_text
    mov edx, save_text
    int 0x21
    jc fail_write
    mov [R_WRITE], eax
    mov ah, 0x3E
    int 0x21

    ; --- 100 Hz timer, IRQ 0 and IRQ 1 handlers ---
    cli
    mov al, 0x36                ; channel 0, low then high byte, mode 3
    out 0x43, al
    mov al, PIT_RELOAD & 0xFF
    out 0x40, al
    mov al, PIT_RELOAD >> 8
    out 0x40, al
    mov bl, 0x08
    mov edx, timer_handler
    call set_pm_vector
    mov bl, 0x09
    mov edx, keyboard_handler
    call set_pm_vector
    sti

    ; --- the sound system, then a looping sample: channel 0, full volume, full left ---
    mov eax, SOUNDS
    xor edx, edx                ; mode 0: sound on
    call BOOT_SOS
    push 0                      ; pan
    push -1                     ; repeats: for ever
    push 32767                  ; volume
    push 0
    push 0
    mov eax, SOUNDS
    xor edx, edx
    mov ebx, sample_end - sample
    mov ecx, sample
    call PLAY_SAMPLE
    mov [R_SAMPLE], eax
    mov eax, SOUNDS
    mov edx, SONG
    call PLAY_SONG
    mov [R_SONG], eax

    ; Each timer period: a stretch of polling, then sleep to the next tick. Keys arrive during
    ; the polling, as in a game's frame loop: a guest that only slept would always wake to IRQ 0.
.idle:
    mov ecx, SPIN_PER_TICK
.poll:
    cmp dword [R_ESCAPE], 0
    jne .escape
    dec ecx
    jnz .poll
    hlt
    jmp .idle
.escape:

    ; --- play the movie, then exit with the code that tells its answer ---
    mov ax, ds
    mov [exec_block + 0x0A], ax
    mov eax, 0x4B00
    mov edx, exec_name
    mov ebx, exec_block
    int 0x21
    setc bl                     ; 1 when CF came back set
    test eax, eax
    jz .answered
    or bl, 2
.answered:
    mov al, bl
    add al, 32
    mov ah, 0x4C
    int 0x21

fail_open:   mov byte [R_FAILED], 1
             jmp fail_exit
fail_read:   mov byte [R_FAILED], 2
             jmp fail_exit
fail_create: mov byte [R_FAILED], 3
             jmp fail_exit
fail_write:  mov byte [R_FAILED], 4
             jmp fail_exit
fail_art:    mov byte [R_FAILED], 5
fail_exit:
    mov eax, 0x4C01
    int 0x21

; BL = vector, EDX = handler in this code segment.
set_pm_vector:
    mov cx, cs
    mov ax, 0x0205
    int 0x31
    ret

timer_handler:
    push eax
    inc dword [TICKS]
    mov al, 0x20
    out 0x20, al
    pop eax
    iret

keyboard_handler:
    push eax
    push ebx
    in al, 0x60
    mov ebx, [R_KEYS]
    and ebx, 63
    mov [R_RING + ebx], al
    inc dword [R_KEYS]
    cmp al, 0x01
    jne .done
    mov dword [R_ESCAPE], 1
.done:
    mov al, 0x20
    out 0x20, al
    pop ebx
    pop eax
    iret

; DAC entries 0-5 as 6-bit red, green, blue.
palette:
    db  0,  0,  0               ; 0 black
    db 63,  8,  8               ; 1 upper left: red
    db  8, 48,  8               ; 2 upper right: green
    db  8,  8, 56               ; 3 lower left: blue
    db 63, 63, 63               ; 4 the square: white
    db 60, 52,  4               ; 5 lower right: yellow
palette_end:

quarter_colours: db 1, 2, 3, 5

; 8-bit unsigned PCM, 128 silent.
sample:     db 0, 64, 128, 192, 255, 192, 128, 64
sample_end:

data_name:  db "QVLANG.CNF", 0
art_name:   db "HIPAK.RSC", 0
save_name:  db "SAVEGAME\SAVE1.DAT", 0
save_text:  db "QUORVANE FIXTURE SAVE", 13, 10
save_text_end:
exec_name:  db "C:\QUORVANE\PLAYTGV.EXE", 0
exec_tail:  db exec_tail_end - exec_tail - 1, ' -q EQV.TGV'
exec_tail_end:
            db 13
; EXEC parameter block: the command tail as dword offset at +06h and selector at +0Ah.
exec_block: dw 0
            dd 0
            dd exec_tail
            dw 0
