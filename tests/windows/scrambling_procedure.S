# i386, GNU assembler.
        .text

# A standard-convention procedure that scrambles the registers a callee may
# change (ECX, EDX, the flags) around a call to the tests' recording
# procedure, so that a module relying on them to survive is caught.
# int32_t __stdcall scramblingProcedure(double *elements, int32_t length)
        .globl  _scramblingProcedure@8
_scramblingProcedure@8:
        movl    $0xdeadbeef, %ecx
        movl    $0xfeedface, %edx
        pushl   8(%esp)
        pushl   8(%esp)
        call    _recordingProcedureForAsm@8
        movl    $0xcafebabe, %ecx
        movl    $0x8badf00d, %edx
        cmpl    %ecx, %edx              # leave the flags changed too
        ret     $8
