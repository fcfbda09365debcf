# x86-64 Windows, GNU assembler. See paths_faults.cpp.
        .text

# int32_t callWithoutHomeSpace(ArrayCallback proc, double *elements, int32_t length)
# Calls proc(elements, length) with RSP aligned to 16 at the call, but with
# no 32 bytes of home space above the return address: there lie this
# routine's padding and its own return address.
        .globl  callWithoutHomeSpace
        .def    callWithoutHomeSpace; .scl 2; .type 32; .endef
        .seh_proc callWithoutHomeSpace
callWithoutHomeSpace:
        subq    $8, %rsp
        .seh_stackalloc 8
        .seh_endprologue
        movq    %rcx, %rax
        movq    %rdx, %rcx
        movl    %r8d, %edx
        call    *%rax
        addq    $8, %rsp
        ret
        .seh_endproc
