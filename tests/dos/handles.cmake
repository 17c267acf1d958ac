# HANDLES.COM, the helper that runs a program with all but a few file
# handles held (see handles.S):
# assembled with the binutils' own assembler and linked at 0x100 as a flat
# .COM into the build folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
set(VOLPAR_HANDLES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/handles.S)
set(VOLPAR_HANDLES ${CMAKE_BINARY_DIR}/handles.com)
add_custom_command(
  OUTPUT ${VOLPAR_HANDLES}
  COMMAND as --32 -o ${CMAKE_CURRENT_BINARY_DIR}/handles.o ${VOLPAR_HANDLES_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_HANDLES}
          ${CMAKE_CURRENT_BINARY_DIR}/handles.o
  DEPENDS ${VOLPAR_HANDLES_SOURCE}
  VERBATIM)
add_custom_target(handles_com ALL DEPENDS ${VOLPAR_HANDLES})
