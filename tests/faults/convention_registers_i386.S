# i386, GNU assembler. Modules whose four operations each change one register
# that the standard convention preserves, and do not restore it: the
# product's operations, each called by a thunk that changes the register
# the build selects after the call. VBA, or a C host that keeps a value
# there across the call, then works with another.
#if defined(DBLBRIDGE_FAULT_CLOBBERS_ESI)
#define CHANGE movl $0x5ca1ab1e, %esi
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_EBX)
#define CHANGE movl $0x5ca1ab1e, %ebx
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_EBP)
#define CHANGE movl $0x5ca1ab1e, %ebp
#else
# No fault: the thunks alone, which change nothing.
#define CHANGE
#endif
        .text

        .macro  thunk name, target
        .globl  \name
\name:
        pushl   8(%esp)
        pushl   8(%esp)
        call    \target
        CHANGE
        ret     $8
        .endm

        thunk   _faultyDeliverVBA@8, _deliverVBA@8
        thunk   _faultyReceiveVBA@8, _receiveVBA@8
        thunk   _faultyTriggerReadVBA@8, _trigger_readVBA@8
        thunk   _faultyTriggerWriteVBA@8, _trigger_writeVBA@8
