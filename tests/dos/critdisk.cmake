# CRITDISK.COM, the resident helper that makes a drive fail through INT 24h
# as MS-DOS does (see critdisk.S):
# assembled with the binutils' own assembler and linked at 0x100 as a flat
# .COM into the build folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
set(VOLPAR_CRITDISK_SOURCE ${CMAKE_CURRENT_LIST_DIR}/critdisk.S)
set(VOLPAR_CRITDISK ${CMAKE_BINARY_DIR}/critdisk.com)
add_custom_command(
  OUTPUT ${VOLPAR_CRITDISK}
  COMMAND as --32 -o ${CMAKE_CURRENT_BINARY_DIR}/critdisk.o ${VOLPAR_CRITDISK_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_CRITDISK}
          ${CMAKE_CURRENT_BINARY_DIR}/critdisk.o
  DEPENDS ${VOLPAR_CRITDISK_SOURCE}
  VERBATIM)
add_custom_target(critdisk_com ALL DEPENDS ${VOLPAR_CRITDISK})
