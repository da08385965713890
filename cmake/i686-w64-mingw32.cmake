# Cross-build for 32-bit Windows, the system Harvelin is designed for.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HARVELIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
