// The CRC-32's source under its former path, for the build scripts that still
// name it (the packer's Windows build); the code is in common/crc32.cpp.
#include "../common/crc32.cpp"
