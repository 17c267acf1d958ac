# LFNCLAIM.COM, the resident helper that makes DOSBox claim long names at
# the probe and refuse them after (see lfnclaim.S): assembled with the
# binutils' own assembler and linked at 0x100 as a flat .COM into the build
# folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
set(VOLPAR_LFNCLAIM_SOURCE ${CMAKE_CURRENT_LIST_DIR}/lfnclaim.S)
set(VOLPAR_LFNCLAIM ${CMAKE_BINARY_DIR}/lfnclaim.com)
add_custom_command(
  OUTPUT ${VOLPAR_LFNCLAIM}
  COMMAND as --32 -o ${CMAKE_CURRENT_BINARY_DIR}/lfnclaim.o ${VOLPAR_LFNCLAIM_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_LFNCLAIM}
          ${CMAKE_CURRENT_BINARY_DIR}/lfnclaim.o
  DEPENDS ${VOLPAR_LFNCLAIM_SOURCE}
  VERBATIM)
add_custom_target(lfnclaim_com ALL DEPENDS ${VOLPAR_LFNCLAIM})
