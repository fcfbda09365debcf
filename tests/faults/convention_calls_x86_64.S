# x86-64 Windows, GNU assembler. See convention_faults.cpp.
# int32_t callProcedure(ArrayCallback procedure, double *elements, int32_t length)
        .text
        .globl  callProcedure
#if defined(DBLBRIDGE_FAULT_MISALIGNED_PROCEDURE)
# With unwind information, but 8 bytes too few taken off the stack: RSP is
# at a multiple of 16 at the procedure's first instruction, not 8 past one.
        .def    callProcedure; .scl 2; .type 32; .endef
        .seh_proc callProcedure
callProcedure:
        subq    $48, %rsp
        .seh_stackalloc 48
        .seh_endprologue
        movq    %rcx, %rax
        movq    %rdx, %rcx
        movl    %r8d, %edx
        call    *%rax
        addq    $48, %rsp
        ret
        .seh_endproc
#else
# Aligned as the convention asks, but without unwind information (no
# .seh_proc, so no entry in .pdata): an unwinder takes it for a leaf and
# reads its return address from the wrong place.
callProcedure:
        pushq   %rbx
        subq    $32, %rsp
        movq    %rcx, %rax
        movq    %rdx, %rcx
        movl    %r8d, %edx
        call    *%rax
        addq    $32, %rsp
        popq    %rbx
        ret
#endif
