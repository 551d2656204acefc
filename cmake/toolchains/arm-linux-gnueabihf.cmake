# Cross build for 32-bit ARM boards (armhf) with Debian's cross toolchain
# (crossbuild-essential-armhf) and the armhf -dev packages of the multiarch system.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(MAT_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
