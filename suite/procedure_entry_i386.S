# i386, GNU assembler. See calls.h.
        .text

# The suite's procedure as the module calls it: hands the recording
# procedure (cdecl) the arguments, ESP and the flags as they were at its
# first instruction, with DF cleared for the suite's own code.
# int32_t __stdcall checkProcedureEntry(double *elements, int32_t length)
        .globl  _checkProcedureEntry@8
_checkProcedureEntry@8:
        pushfl
        cld
        leal    4(%esp), %eax           # ESP at the first instruction
        pushl   (%esp)                  # the flags there
        pushl   %eax
        pushl   8(%eax)                 # length
        pushl   4(%eax)                 # elements
        call    _checkRecordingProcedure
        addl    $20, %esp
        ret     $8
