# x86-64 Windows, GNU assembler.
        .text

# A leaf routine that does one thing a callee must not, chosen by its first
# argument, for the tests of the trampoline: 0-17 change RBX, RBP, RSI,
# RDI, R12-R15 or XMM6-XMM15; 18 sets DF; 19 leaves a value on the x87
# stack; 20 raises the x87 zero-divide flag; anything else does nothing.
# int32_t breakConvention(uintptr_t what, uintptr_t)
        .globl  breakConvention
breakConvention:
        cmpq    $0, %rcx
        jne     100f
        movq    $-1, %rbx
        jmp     999f
100:
        cmpq    $1, %rcx
        jne     101f
        movq    $-1, %rbp
        jmp     999f
101:
        cmpq    $2, %rcx
        jne     102f
        movq    $-1, %rsi
        jmp     999f
102:
        cmpq    $3, %rcx
        jne     103f
        movq    $-1, %rdi
        jmp     999f
103:
        cmpq    $4, %rcx
        jne     104f
        movq    $-1, %r12
        jmp     999f
104:
        cmpq    $5, %rcx
        jne     105f
        movq    $-1, %r13
        jmp     999f
105:
        cmpq    $6, %rcx
        jne     106f
        movq    $-1, %r14
        jmp     999f
106:
        cmpq    $7, %rcx
        jne     107f
        movq    $-1, %r15
        jmp     999f
107:
        cmpq    $8, %rcx
        jne     108f
        pcmpeqd %xmm6, %xmm6
        jmp     999f
108:
        cmpq    $9, %rcx
        jne     109f
        pcmpeqd %xmm7, %xmm7
        jmp     999f
109:
        cmpq    $10, %rcx
        jne     110f
        pcmpeqd %xmm8, %xmm8
        jmp     999f
110:
        cmpq    $11, %rcx
        jne     111f
        pcmpeqd %xmm9, %xmm9
        jmp     999f
111:
        cmpq    $12, %rcx
        jne     112f
        pcmpeqd %xmm10, %xmm10
        jmp     999f
112:
        cmpq    $13, %rcx
        jne     113f
        pcmpeqd %xmm11, %xmm11
        jmp     999f
113:
        cmpq    $14, %rcx
        jne     114f
        pcmpeqd %xmm12, %xmm12
        jmp     999f
114:
        cmpq    $15, %rcx
        jne     115f
        pcmpeqd %xmm13, %xmm13
        jmp     999f
115:
        cmpq    $16, %rcx
        jne     116f
        pcmpeqd %xmm14, %xmm14
        jmp     999f
116:
        cmpq    $17, %rcx
        jne     117f
        pcmpeqd %xmm15, %xmm15
        jmp     999f
117:
        cmpq    $18, %rcx
        jne     118f
        std
        jmp     999f
118:
        cmpq    $19, %rcx
        jne     119f
        fld1
        jmp     999f
119:
        cmpq    $20, %rcx
        jne     120f
        fldz
        fld1
        fdivp
        fstp    %st(0)
        jmp     999f
120:
999:    xorl    %eax, %eax
        ret
