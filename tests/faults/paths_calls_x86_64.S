# x86-64 Windows, GNU assembler. See paths_faults.cpp. Each calls
# proc(elements, length) with RSP aligned to 16 at the call.
        .text

# int32_t callWithoutHomeSpace(ArrayCallback proc, double *elements, int32_t length)
# No 32 bytes of home space above the return address: there lie this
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

# int32_t callNamingRsi(ArrayCallback proc, int32_t length,
#                       int32_t (*operation)(ArrayCallback, int32_t))
# Returns operation(proc, length). Saves RBX and uses it, but its unwind
# information says that the slot holds RSI: an unwind through it hands the
# caller RBX as it is here (0) and RBX's saved value in RSI.
        .globl  callNamingRsi
        .def    callNamingRsi; .scl 2; .type 32; .endef
        .seh_proc callNamingRsi
callNamingRsi:
        pushq   %rbx
        .seh_pushreg %rsi
        subq    $32, %rsp
        .seh_stackalloc 32
        .seh_endprologue
        xorl    %ebx, %ebx
        call    *%r8
        # Not an epilogue at the return address, which an unwinder would
        # follow instruction by instruction instead of reading the codes.
        nop
        addq    $32, %rsp
        popq    %rbx
        ret
        .seh_endproc
