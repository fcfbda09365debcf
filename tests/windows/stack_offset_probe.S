# i386, GNU assembler.
        .text

# A standard-convention routine that returns how many bytes past a multiple
# of 16 ESP was at its first instruction, for the tests of the trampoline.
# int32_t __stdcall stackOffsetProbe(uintptr_t, uintptr_t)
        .globl  _stackOffsetProbe@8
_stackOffsetProbe@8:
        movl    %esp, %eax
        andl    $15, %eax
        ret     $8
