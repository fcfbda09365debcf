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
        movl    %esp, %esi
        jmp     1f

# int32_t checkedCallAt(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check,
#                       uint32_t entryOffset)
# As checkedCall, with 36(%esi) entryOffset.
        .globl  _checkedCallAt
_checkedCallAt:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %esi
        # The arguments and the return address take 12 bytes below a
        # multiple of 16: leave (4 - entryOffset) mod 16 more.
        andl    $-16, %esp
        movl    $4, %eax
        subl    36(%esi), %eax
        andl    $15, %eax
        subl    %eax, %esp
1:      movl    32(%esi), %edx
        movl    %esp, (%edx)            # ESP before the arguments, kept in *check
        movl    $0x1badb002, %ebx       # values the callee must preserve
        movl    $0x2badb002, %edi
        movl    $0x3badb002, %ebp
        pushl   28(%esi)
        pushl   24(%esi)
        call    *20(%esi)
        movl    32(%esi), %edx
        movl    %esp, %ecx
        subl    (%edx), %ecx            # what the callee left on or took off
        movl    %ecx, (%edx)
        xorl    %ecx, %ecx
        cmpl    $0x1badb002, %ebx
        jne     2f
        cmpl    $0x2badb002, %edi
        jne     2f
        cmpl    $0x3badb002, %ebp
        jne     2f
        incl    %ecx
2:      movl    %ecx, 4(%edx)
        movl    %esi, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
