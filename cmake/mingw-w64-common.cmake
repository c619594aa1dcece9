# What both mingw-w64 toolchains share; the toolchain file of each side sets
# CMAKE_SYSTEM_PROCESSOR and OV_MINGW_PREFIX and includes this one. The posix
# thread model is the one whose libstdc++ has std::thread and std::mutex;
# its winpthreads is linked statically, so the DLL needs no mingw runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${OV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${OV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
