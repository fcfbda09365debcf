# i386, GNU assembler.
        .text

# A standard-convention routine that does one thing a callee must not, chosen
# by its first argument, for the tests of the trampoline: 0-3 change EBX,
# ESI, EDI or EBP; 4 sets DF; 5 leaves a value on the x87 stack; 6 raises
# the x87 zero-divide flag; anything else does nothing.
# int32_t __stdcall breakConvention(uintptr_t what, uintptr_t)
        .globl  _breakConvention@8
_breakConvention@8:
        movl    4(%esp), %eax
        cmpl    $0, %eax
        jne     1f
        movl    $-1, %ebx
        jmp     9f
1:
        cmpl    $1, %eax
        jne     2f
        movl    $-1, %esi
        jmp     9f
2:
        cmpl    $2, %eax
        jne     3f
        movl    $-1, %edi
        jmp     9f
3:
        cmpl    $3, %eax
        jne     4f
        movl    $-1, %ebp
        jmp     9f
4:
        cmpl    $4, %eax
        jne     5f
        std
        jmp     9f
5:
        cmpl    $5, %eax
        jne     6f
        fld1
        jmp     9f
6:
        cmpl    $6, %eax
        jne     7f
        fldz
        fld1
        fdivp
        fstp    %st(0)
        jmp     9f
7:
9:      xorl    %eax, %eax
        ret     $8
