# Cross build for 64-bit ARM boards with Debian's cross toolchain (crossbuild-essential-arm64)
# and the arm64 -dev packages of the multiarch system. Test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MAT_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
