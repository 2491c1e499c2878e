# Cross-compiles for Windows x64 with Debian's MinGW-w64 (POSIX threads),
# and runs the built programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs as self-contained as the program (CMakeLists.txt links it
# statically): no libstdc++, libgcc or winpthread DLLs to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine gets a prefix of its own in the build tree, and says nothing of itself.
find_program(WINE_PROGRAM NAMES wine64 wine)
find_program(WINESERVER_PROGRAM NAMES wineserver)
if(WINE_PROGRAM)
  set(WINE_ENVIRONMENT env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_ENVIRONMENT} ${WINE_PROGRAM})
endif()
