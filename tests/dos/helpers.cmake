# The resident and parent helpers of the DOS tests, which make DOSBox behave
# as MS-DOS where it does not (each .S file says which behaviour it models
# and from which source). Each is assembled by the binutils' own assembler
# and linked at 0x100 as a flat .COM into the build folder: NAME.com from
# NAME.S, and CLOSELOG.COM from stamplog.S built to log the closes instead of
# the time stamps.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()

# build/NAME.com from tests/dos/SOURCE.S; further arguments go to the
# assembler.
function(volpar_dos_helper name source)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(com ${CMAKE_BINARY_DIR}/${name}.com)
  set(file ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${source}.S)
  add_custom_command(
    OUTPUT ${com}
    COMMAND as --32 ${ARGN} -o ${object} ${file}
    COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${com} ${object}
    DEPENDS ${file}
    VERBATIM)
  add_custom_target(${name}_com ALL DEPENDS ${com})
endfunction()

foreach(helper ctrlc retcode stamplog carry critdisk handles lfnclaim parent mkdir66 devname nodisk)
  volpar_dos_helper(${helper} ${helper})
endforeach()
volpar_dos_helper(closelog stamplog --defsym LOG_CLOSE=1)
