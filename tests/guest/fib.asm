; Recursive Fibonacci: fib(20) = 6765 in EAX, through nested calls with arguments on the stack.
bits 32
org 0x401000

start:
        push dword 20
        call fib
        add esp, 4
        hlt

fib:    mov ecx, [esp+4]
        cmp ecx, 2
        jb .small
        push ebx
        dec ecx
        push ecx
        call fib
        mov ebx, eax
        mov ecx, [esp]
        dec ecx
        mov [esp], ecx
        call fib
        add esp, 4
        add eax, ebx
        pop ebx
        ret
.small: mov eax, ecx
        ret
