# i386, GNU assembler. See checked_call.h.
#
# The callee may change every register and take more or fewer bytes off the
# stack than it should, so no register can hold the trampoline's frame over
# the call: the frame's address waits in a thread-local slot (TlsGetValue
# keeps EBX, ESI, EDI and EBP), and the slot's earlier value in the frame,
# for calls that nest. From EBP: 0 the host's EDI, 4 ESI, 8 EBX, 12 EBP,
# 16 return address, 20 fn, 24 a, 28 b, 32 check, 36 entryOffset; -4 the
# slot's earlier value, -8 the result. Between the frame and the arguments
# lie 64 bytes that a callee taking too many off the stack lands in.
        .text

        .macro  enter
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %ebp
        subl    $8, %esp
        pushl   _checkedCallSlot
        call    _TlsGetValue@4
        movl    %eax, -4(%ebp)
        pushl   %ebp
        pushl   _checkedCallSlot
        call    _TlsSetValue@8
        leal    -72(%ebp), %esp
        .endm

# int32_t checkedCall(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check)
        .globl  _checkedCall
_checkedCall:
        enter
        jmp     1f

# int32_t checkedCallAt(const void *fn, uintptr_t a, uintptr_t b, CallCheck *check,
#                       uint32_t entryOffset)
        .globl  _checkedCallAt
_checkedCallAt:
        enter
        # The arguments and the return address take 12 bytes below a
        # multiple of 16: leave (4 - entryOffset) mod 16 more.
        andl    $-16, %esp
        movl    $4, %eax
        subl    36(%ebp), %eax
        andl    $15, %eax
        subl    %eax, %esp
1:      movl    32(%ebp), %edx
        movl    %esp, 32(%edx)          # ESP before the arguments, in check->espDelta
        pushl   28(%ebp)
        pushl   24(%ebp)
        movl    20(%ebp), %eax
        movl    0(%edx), %ebx           # the values the callee must keep
        movl    4(%edx), %esi
        movl    8(%edx), %edi
        movl    12(%edx), %ebp
        fnclex
        call    *%eax
        pushfl                          # the flags as the callee left them
        cld
        pushl   %eax                    # the result
        leal    8(%esp), %eax
        pushl   %eax                    # ESP as the callee left it
        pushl   _checkedCallSlot
        call    _TlsGetValue@4
        xchgl   %eax, %ebp              # EBP the frame, EAX the callee's EBP
        movl    32(%ebp), %edx
        movl    %ebx, 16(%edx)
        movl    %esi, 20(%edx)
        movl    %edi, 24(%edx)
        movl    %eax, 28(%edx)
        popl    %eax
        subl    32(%edx), %eax          # what the callee left on or took off
        movl    %eax, 32(%edx)
        popl    -8(%ebp)
        popl    36(%edx)
        # The x87 unit as the callee left it, then emptied and cleared with
        # the host's control word kept (fnstenv masks every exception, so
        # nothing pending traps here).
        subl    $28, %esp
        fnstenv (%esp)
        movw    4(%esp), %ax
        movw    %ax, 40(%edx)
        movw    8(%esp), %ax
        movw    %ax, 42(%edx)
        movw    $0, 4(%esp)
        movw    $0xffff, 8(%esp)
        fldenv  (%esp)
        pushl   -4(%ebp)
        pushl   _checkedCallSlot
        call    _TlsSetValue@8
        movl    -8(%ebp), %eax
        movl    %ebp, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
