# Shared by the cross toolchain files: Debian's MAT_TRIPLET-gcc/g++, the foreign architecture's
# libraries and headers from the multiarch folders, programs of the build machine for the build.
set(CMAKE_C_COMPILER ${MAT_TRIPLET}-gcc-12)
set(CMAKE_CXX_COMPILER ${MAT_TRIPLET}-g++-12)
set(CMAKE_LIBRARY_ARCHITECTURE ${MAT_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${MAT_TRIPLET}-pkg-config CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH /usr/${MAT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The programs built run through the kernel's binfmt_misc and qemu-user-static (scripts/arm.sh
# registers it), so tests, their discovery and the programs they start run as on the board.
