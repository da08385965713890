# Cross-build for 32-bit Windows, the system Harvelin is designed for.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HARVELIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Floating point in SSE2 registers, as on x86-64: the x87 unit's wider
# intermediates would move the progress bar at other files than the same
# arithmetic does on every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
