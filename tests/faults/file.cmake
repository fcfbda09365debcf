# Pieces of the file that the module as built never has, each refused from
# the file before anything loads it.
faulty_module(tls-callback SOURCES tls_callback.cpp LIBRARIES kernel32
  EXPECT "FAIL  it has no TLS, delay-import, bound-import or CLR runtime directory .*: a TLS directory \\(RVA 0x[0-9A-F]+, (24|40) bytes\\)")
faulty_module(shared-section SOURCES shared_section.cpp
  EXPECT "FAIL  no section is shared between processes.*: section \\.shared \\(flags 0x[0-9A-F]+\\) is shared between processes")
