# x86-64 Windows, GNU assembler. See checked_call.h.
#
# Calls fn(a, b) with every register that the Windows x64 convention
# preserves (RBX RBP RSI RDI R12-R15 XMM6-XMM15) holding a known value, and
# RSP 8 past a multiple of 16 at fn's first instruction. The host's own
# values wait in this frame, which the unwind information describes, so an
# exception raised below passes through it to the host's handler.
# From RSP after the prologue: 0-31 fn's home space, 32 check, 48-207
# XMM6-XMM15 of the host.
        .text

# int32_t checkedCall(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check)
        .globl  checkedCall
        .def    checkedCall; .scl 2; .type 32; .endef
        .seh_proc checkedCall
checkedCall:
        pushq   %rbp
        .seh_pushreg %rbp
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %rdi
        .seh_pushreg %rdi
        pushq   %r12
        .seh_pushreg %r12
        pushq   %r13
        .seh_pushreg %r13
        pushq   %r14
        .seh_pushreg %r14
        pushq   %r15
        .seh_pushreg %r15
        subq    $216, %rsp
        .seh_stackalloc 216
        movaps  %xmm6, 48(%rsp)
        .seh_savexmm %xmm6, 48
        movaps  %xmm7, 64(%rsp)
        .seh_savexmm %xmm7, 64
        movaps  %xmm8, 80(%rsp)
        .seh_savexmm %xmm8, 80
        movaps  %xmm9, 96(%rsp)
        .seh_savexmm %xmm9, 96
        movaps  %xmm10, 112(%rsp)
        .seh_savexmm %xmm10, 112
        movaps  %xmm11, 128(%rsp)
        .seh_savexmm %xmm11, 128
        movaps  %xmm12, 144(%rsp)
        .seh_savexmm %xmm12, 144
        movaps  %xmm13, 160(%rsp)
        .seh_savexmm %xmm13, 160
        movaps  %xmm14, 176(%rsp)
        .seh_savexmm %xmm14, 176
        movaps  %xmm15, 192(%rsp)
        .seh_savexmm %xmm15, 192
        .seh_endprologue
        movq    %r9, 32(%rsp)
        movq    %rcx, %rax
        movq    %rdx, %rcx
        movq    %r8, %rdx
        movq    0(%r9), %rbx
        movq    8(%r9), %rbp
        movq    16(%r9), %rsi
        movq    24(%r9), %rdi
        movq    32(%r9), %r12
        movq    40(%r9), %r13
        movq    48(%r9), %r14
        movq    56(%r9), %r15
        movdqu  64(%r9), %xmm6
        movdqu  80(%r9), %xmm7
        movdqu  96(%r9), %xmm8
        movdqu  112(%r9), %xmm9
        movdqu  128(%r9), %xmm10
        movdqu  144(%r9), %xmm11
        movdqu  160(%r9), %xmm12
        movdqu  176(%r9), %xmm13
        movdqu  192(%r9), %xmm14
        movdqu  208(%r9), %xmm15
        fnclex
        call    *%rax
        movq    32(%rsp), %r9
        pushfq                          # the flags as the callee left them
        popq    %rcx
        cld
        movl    %ecx, 452(%r9)
        movl    $0, 448(%r9)
        movq    %rbx, 224(%r9)
        movq    %rbp, 232(%r9)
        movq    %rsi, 240(%r9)
        movq    %rdi, 248(%r9)
        movq    %r12, 256(%r9)
        movq    %r13, 264(%r9)
        movq    %r14, 272(%r9)
        movq    %r15, 280(%r9)
        movdqu  %xmm6, 288(%r9)
        movdqu  %xmm7, 304(%r9)
        movdqu  %xmm8, 320(%r9)
        movdqu  %xmm9, 336(%r9)
        movdqu  %xmm10, 352(%r9)
        movdqu  %xmm11, 368(%r9)
        movdqu  %xmm12, 384(%r9)
        movdqu  %xmm13, 400(%r9)
        movdqu  %xmm14, 416(%r9)
        movdqu  %xmm15, 432(%r9)
        # The x87 unit as the callee left it, then emptied and cleared with
        # the host's control word kept (fnstenv masks every exception, so
        # nothing pending traps here).
        fnstenv (%rsp)
        movw    4(%rsp), %cx
        movw    %cx, 456(%r9)
        movw    8(%rsp), %cx
        movw    %cx, 458(%r9)
        movw    $0, 4(%rsp)
        movw    $0xffff, 8(%rsp)
        fldenv  (%rsp)
        movaps  48(%rsp), %xmm6
        movaps  64(%rsp), %xmm7
        movaps  80(%rsp), %xmm8
        movaps  96(%rsp), %xmm9
        movaps  112(%rsp), %xmm10
        movaps  128(%rsp), %xmm11
        movaps  144(%rsp), %xmm12
        movaps  160(%rsp), %xmm13
        movaps  176(%rsp), %xmm14
        movaps  192(%rsp), %xmm15
        addq    $216, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rdi
        popq    %rsi
        popq    %rbx
        popq    %rbp
        ret
        .seh_endproc
