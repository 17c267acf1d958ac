file(SIZE ${EXE} size)
message(STATUS "volpar.exe: ${size} bytes")
