# x86-64 Windows, GNU assembler. Modules whose four operations each change
# one register that the Windows x64 convention preserves, and do not restore
# it: the product's operations, each called by a thunk (with unwind
# information) that changes the register the build selects after the call.
# A host that keeps a value there across the call then computes with another.
#if defined(DBLBRIDGE_FAULT_CLOBBERS_RBX)
#define CHANGE movq $0x5ca1ab1e, %rbx
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_RSI)
#define CHANGE movq $0x5ca1ab1e, %rsi
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_R12)
#define CHANGE movq $0x5ca1ab1e, %r12
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_XMM6)
# Its upper half only: the low 64 bits copied into it.
#define CHANGE unpcklpd %xmm6, %xmm6
#elif defined(DBLBRIDGE_FAULT_CLOBBERS_XMM15)
#define CHANGE xorps %xmm15, %xmm15
#else
# No fault: the thunks alone, which change nothing.
#define CHANGE
#endif
        .text

        .macro  thunk name, target
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        subq    $40, %rsp
        .seh_stackalloc 40
        .seh_endprologue
        call    \target
        CHANGE
        addq    $40, %rsp
        ret
        .seh_endproc
        .endm

        thunk   faultyDeliverVBA, deliverVBA
        thunk   faultyReceiveVBA, receiveVBA
        thunk   faultyTriggerReadVBA, trigger_readVBA
        thunk   faultyTriggerWriteVBA, trigger_writeVBA
