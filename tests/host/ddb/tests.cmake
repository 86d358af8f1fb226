# The debugger framework, the interactive debugger's interpreter and
# commands, the disassembler and the remote stub's packets.
host_test(NAME ddb_tests SOURCES
  test_kdb.cc
  test_ddb_cmds.cc
  test_ddb_show.cc
  test_disasm.cc
  test_gdb_packet.cc)
