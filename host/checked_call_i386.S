# i386, GNU assembler. See checked_call.h.
        .text

# int32_t checkedCall(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check)
# cdecl: after the four saved registers, 20(%esi) is fn, 24 a, 28 b, 32 check.
        .globl  _checkedCall
_checkedCall:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %esi              # ESP before the call
        movl    $0x1badb002, %ebx       # values the callee must preserve
        movl    $0x2badb002, %edi
        movl    $0x3badb002, %ebp
        pushl   28(%esi)
        pushl   24(%esi)
        call    *20(%esi)
        movl    %esp, %ecx
        subl    %esi, %ecx              # what the callee left on or took off
        movl    32(%esi), %edx
        movl    %ecx, (%edx)
        xorl    %ecx, %ecx
        cmpl    $0x1badb002, %ebx
        jne     1f
        cmpl    $0x2badb002, %edi
        jne     1f
        cmpl    $0x3badb002, %ebp
        jne     1f
        incl    %ecx
1:      movl    %ecx, 4(%edx)
        movl    %esi, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
