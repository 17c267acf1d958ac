# CARRY.COM, the resident helper that hands back the carry flag set from the
# DOS calls without an error return (see carry.S): assembled with the
# binutils' own assembler and linked at 0x100 as a flat .COM file into the
# build folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
set(VOLPAR_CARRY_SOURCE ${CMAKE_CURRENT_LIST_DIR}/carry.S)
set(VOLPAR_CARRY ${CMAKE_BINARY_DIR}/carry.com)
add_custom_command(
  OUTPUT ${VOLPAR_CARRY}
  COMMAND as --32 -o ${CMAKE_CURRENT_BINARY_DIR}/carry.o ${VOLPAR_CARRY_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_CARRY}
          ${CMAKE_CURRENT_BINARY_DIR}/carry.o
  DEPENDS ${VOLPAR_CARRY_SOURCE}
  VERBATIM)
add_custom_target(carry_com ALL DEPENDS ${VOLPAR_CARRY})
