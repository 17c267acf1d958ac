# The DOS program: tiny model, 386 instructions, no run-time library.
set(VOLPAR_DOS_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-use-cxa-atexit -mregparm=3 -ffunction-sections -fdata-sections
  -mpreferred-stack-boundary=2 --param=min-pagesize=0 -fno-stack-protector
  -fno-jump-tables -nostdlib -Wall -Wextra)

add_library(volpar_dos_objects OBJECT
  ${VOLPAR_SHARED_SOURCES}
  src/platform/dos/dos.cpp
  src/platform/dos/crt0.cpp)
target_compile_definitions(volpar_dos_objects PRIVATE VOLPAR_DOS)
target_compile_options(volpar_dos_objects PRIVATE ${VOLPAR_DOS_FLAGS})
set_target_properties(volpar_dos_objects PROPERTIES POSITION_INDEPENDENT_CODE OFF)

set(VOLPAR_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/dos/volpar.ld)
set(VOLPAR_EXE ${CMAKE_BINARY_DIR}/volpar.exe)
set(VOLPAR_ELF ${CMAKE_BINARY_DIR}/volpar.elf)
add_custom_command(
  OUTPUT ${VOLPAR_ELF}
  BYPRODUCTS ${VOLPAR_EXE} ${CMAKE_BINARY_DIR}/volpar.map
  COMMAND ld -m elf_i386 --gc-sections -nostdlib --no-warn-rwx-segments -T ${VOLPAR_DOS_SCRIPT}
          -Map=${CMAKE_BINARY_DIR}/volpar.map -o ${VOLPAR_ELF} $<TARGET_OBJECTS:volpar_dos_objects>
  COMMAND objcopy -O binary -j .mzheader -j .image ${VOLPAR_ELF} ${VOLPAR_EXE}
  COMMAND ${CMAKE_COMMAND} -DEXE=${VOLPAR_EXE} -P ${CMAKE_SOURCE_DIR}/cmake/print_size.cmake
  DEPENDS volpar_dos_objects $<TARGET_OBJECTS:volpar_dos_objects> ${VOLPAR_DOS_SCRIPT}
  COMMAND_EXPAND_LISTS
  VERBATIM)
# (The target depends on the ELF: CMake would take a dependency named
# volpar.exe for the host target volpar.)
add_custom_target(volpar_exe ALL DEPENDS ${VOLPAR_ELF})
