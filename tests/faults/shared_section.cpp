// A data section that every process which loads the module shares: what
// one process writes there, the others read.
__attribute__((section(".shared"), shared, used)) volatile int sharedCalls = 0;
