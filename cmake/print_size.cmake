file(SIZE ${EXE} size)
get_filename_component(name ${EXE} NAME)
message(STATUS "${name}: ${size} bytes")
