# The resident and parent helpers that make DOSBox behave as MS-DOS where
# it does not (each .S file says what it models and from which source):
# PARENT.COM, MKDIR66.COM, DEVNAME.COM and NODISK.COM, each assembled with the
# binutils' own assembler and linked at 0x100 as a flat .COM into the build
# folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
foreach(helper parent mkdir66 devname nodisk)
  set(source ${CMAKE_CURRENT_LIST_DIR}/${helper}.S)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${helper}.o)
  set(com ${CMAKE_BINARY_DIR}/${helper}.com)
  add_custom_command(
    OUTPUT ${com}
    COMMAND as --32 -o ${object} ${source}
    COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${com} ${object}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(${helper}_com ALL DEPENDS ${com})
endforeach()
