# The calling convention: what a call leaves in the flags and registers, how
# the procedure is called, unwinding through the module (convention_*).
faulty_module(direction-flag WRAPPER convention_faults.cpp
  EXPECT "FAIL  deliverVBA leaves the x87 unit .*: it returned with the direction flag set in all its [0-9]+ calls")
faulty_module(procedure-direction-flag WRAPPER convention_faults.cpp
  EXPECT "FAIL  trigger_writeVBA calls the procedure .*: it called the procedure with the direction flag set")
if(bits EQUAL 32)
  foreach(register IN ITEMS esi ebx ebp)
    string(TOUPPER ${register} name)
    faulty_module(clobbers-${register} WRAPPER convention_registers_i386.S
      EXPECT "FAIL  deliverVBA keeps the standard calling convention .*: it changed ${name}, which VBA expects kept")
  endforeach()
else()
  foreach(register IN ITEMS rbx rsi r12 xmm6 xmm15)
    string(TOUPPER ${register} name)
    faulty_module(clobbers-${register} WRAPPER convention_registers_x86_64.S
      EXPECT "FAIL  deliverVBA keeps the registers the Windows x64 convention preserves .*: it changed ${name}, which")
  endforeach()
  faulty_module(misaligned-procedure WRAPPER convention_faults.cpp SOURCES convention_calls_x86_64.S
    EXPECT "FAIL  trigger_writeVBA calls the procedure .*: it called the procedure with RSP 0 bytes past a multiple of 16")
  faulty_module(no-unwind WRAPPER convention_faults.cpp SOURCES convention_calls_x86_64.S
    EXPECT "FAIL  unwind information for every routine .*: the module's routine at dblbridge.dll.0x[0-9A-F]+, between trigger_writeVBA and the procedure, has no unwind information")
endif()
