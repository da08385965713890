# What the two Windows cross-builds share; each toolchain file sets
# CMAKE_SYSTEM_PROCESSOR and HARVELIN_MINGW_TRIPLE, then includes this.
# The POSIX-threads compiler variant: the default one lacks std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HARVELIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HARVELIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HARVELIN_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${HARVELIN_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${HARVELIN_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${HARVELIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, and zlib as its static archive
# (its import library would need zlib1.dll), so nothing but the system's own
# DLLs has to sit beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# CTest and GoogleTest's discovery run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
