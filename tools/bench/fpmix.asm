; Benchmark guest: an endless mix of the x87 forms game code is made of: single-precision loads and
; the multiply-adds of a 3-D transform, the perspective divide, integer stores with the control word
; switched to truncation around them, a depth compare read back through FNSTSW AX, a square root,
; and the integer loop code between them. A timer-event handler sits at a fixed offset for the
; run-loop benchmark.
bits 32
org 0x401000

DATA    equ 0x500000
MATRIX  equ DATA            ; 3x3 floats, then the z translation and the screen scale
POINTS  equ DATA + 0x100    ; 256 points of three floats
SCREEN  equ DATA + 0x1000   ; 256 pairs of dwords
ZBUF    equ DATA + 0x1800   ; 256 floats
DEPTH   equ DATA + 0x1C00   ; 256 floats
CONST   equ DATA + 0x2000
CALLS   equ DATA + 0x2100

start:
        sti
        fninit
        mov dword [MATRIX + 0], 0x3F5DB3D7      ; 0.866
        mov dword [MATRIX + 4], 0xBF000000      ; -0.5
        mov dword [MATRIX + 8], 0x3E000000      ; 0.125
        mov dword [MATRIX + 12], 0x3F000000     ; 0.5
        mov dword [MATRIX + 16], 0x3F5DB3D7     ; 0.866
        mov dword [MATRIX + 20], 0xBE000000     ; -0.125
        mov dword [MATRIX + 32], 0x3F800000     ; 1.0
        mov dword [MATRIX + 36], 0x43800000     ; 256.0
        mov dword [MATRIX + 40], 0x43A00000     ; 320.0
        mov dword [CONST + 0], 0x3F7FBE77       ; 0.999
        mov dword [CONST + 4], 0x3F000000       ; 0.5
        mov word [CONST + 8], 0x0F7F            ; truncating control word
        mov word [CONST + 10], 0x037F
        xor ecx, ecx
.init:                                          ; point i = (i, 255 - i, i / 2)
        lea eax, [ecx + ecx*2]
        mov [CONST + 12], ecx
        fild dword [CONST + 12]
        fst dword [POINTS + eax*4]
        fmul dword [CONST + 4]
        fstp dword [POINTS + eax*4 + 8]
        mov edx, 255
        sub edx, ecx
        mov [CONST + 12], edx
        fild dword [CONST + 12]
        fstp dword [POINTS + eax*4 + 4]
        inc ecx
        cmp ecx, 256
        jb .init

outer:
        mov ecx, 255
.zbuf:                                          ; far and near depths in turn
        mov eax, ecx
        and eax, 1
        neg eax
        and eax, 0x4E6E6B28                     ; 1e9 or 0
        mov [ZBUF + ecx*4], eax
        dec ecx
        jns .zbuf
        mov ecx, 255
        mov esi, POINTS
        mov edi, SCREEN
        mov ebp, ZBUF
.point:
        fld dword [esi]                         ; x
        fld dword [esi + 4]                     ; y x
        fld dword [esi + 8]                     ; z y x
        fld dword [MATRIX + 0]
        fmul st0, st3
        fld dword [MATRIX + 4]
        fmul st0, st3
        faddp st1, st0
        fld dword [MATRIX + 8]
        fmul st0, st2
        faddp st1, st0                          ; X z y x
        fld dword [MATRIX + 12]
        fmul st0, st4
        fld dword [MATRIX + 16]
        fmul st0, st4
        faddp st1, st0
        fld dword [MATRIX + 20]
        fmul st0, st3
        faddp st1, st0                          ; Y X z y x
        fld dword [MATRIX + 32]
        fmul st0, st3
        fadd dword [MATRIX + 36]                ; Z Y X z y x
        fld dword [MATRIX + 40]
        fdiv st0, st1                           ; s/Z Z Y X z y x
        fmul st2, st0
        fmulp st3, st0                          ; Z sY sX z y x
        fldcw [CONST + 8]
        fxch st2
        fistp dword [edi]
        fistp dword [edi + 4]                   ; Z z y x
        fldcw [CONST + 10]
        fcom dword [ebp]
        fnstsw ax
        test ah, 1
        jz .far
        fst dword [ebp]
.far:
        fsqrt
        fstp dword [ebp + DEPTH - ZBUF]         ; z y x
        fmul dword [CONST]                      ; drift toward a fixed point: v = 0.999 v + 0.5
        fadd dword [CONST + 4]
        fstp dword [esi + 8]
        fmul dword [CONST]
        fadd dword [CONST + 4]
        fstp dword [esi + 4]
        fmul dword [CONST]
        fadd dword [CONST + 4]
        fstp dword [esi]
        add esi, 12
        add edi, 8
        add ebp, 4
        dec ecx
        jns .point
        jmp outer

        times 0x200 - ($ - $$) db 0x90
timer_handler:          ; 0x401200
        inc dword [CALLS]
        ret
