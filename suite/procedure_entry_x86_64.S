# x86-64 Windows, GNU assembler. See calls.h.
        .text

# The suite's procedure as the module calls it: hands the recording
# procedure the arguments, RSP and the flags as they were at its first
# instruction, on a stack of its own alignment and with DF cleared, so that
# a module that calls it otherwise is reported, not crashed. Its unwind
# information (RBX as the frame register) lets an exception raised in the
# recording procedure pass through.
# int32_t checkProcedureEntry(double *elements, int32_t length)
        .globl  checkProcedureEntry
        .def    checkProcedureEntry; .scl 2; .type 32; .endef
        .seh_proc checkProcedureEntry
checkProcedureEntry:
        pushfq
        .seh_stackalloc 8
        pushq   %rbx
        .seh_pushreg %rbx
        movq    %rsp, %rbx
        .seh_setframe %rbx, 0
        .seh_endprologue
        cld
        leaq    16(%rbx), %r8           # RSP at the first instruction
        movq    8(%rbx), %r9            # the flags there
        andq    $-16, %rsp
        subq    $32, %rsp
        call    checkRecordingProcedure
        movq    %rbx, %rsp
        popq    %rbx
        addq    $8, %rsp
        ret
        .seh_endproc
