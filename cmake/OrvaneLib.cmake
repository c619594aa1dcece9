# The component library: every subsystem folder's sources go into one
# static core (linked by the unit tests, which call internal helpers) and
# the shared object that clients load, which exports only the entry points.
set(OV_SUBSYSTEMS frame hash cipher library random keys certificate stream module)
set(OV_CORE_SOURCES)
foreach(dir ${OV_SUBSYSTEMS})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(APPEND OV_CORE_SOURCES ${_src})
endforeach()
# The module entry (load and unload hooks, exported functions) belongs to the
# shared object only.
list(FILTER OV_CORE_SOURCES EXCLUDE REGEX "/module/module_entry\\.cpp$")

add_library(orvane_core STATIC ${OV_CORE_SOURCES} ${OV_GENERATED_DIR}/OrvaneLib_i.cpp ${OV_GENERATED_DIR}/OrvaneLib_disp.cpp)
add_dependencies(orvane_core orvane_typelib)
target_include_directories(orvane_core PUBLIC ${CMAKE_SOURCE_DIR} ${OV_GENERATED_DIR})
target_compile_options(orvane_core PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
target_compile_definitions(orvane_core PUBLIC OPENSSL_API_COMPAT=0x10100000L OPENSSL_SUPPRESS_DEPRECATED)
target_link_libraries(orvane_core PUBLIC ovrt ovos ovutf OpenSSL::Crypto PkgConfig::NETTLE PkgConfig::GCRYPT crypt Threads::Threads)

add_library(OrvaneLib SHARED ${CMAKE_SOURCE_DIR}/module/module_entry.cpp)
target_compile_options(OrvaneLib PRIVATE -fvisibility=hidden)
target_link_libraries(OrvaneLib PRIVATE orvane_core)
# The static parts are compiled with hidden visibility, so the module exports
# only its entry points and the type-library resource, which must be linked in.
target_link_options(OrvaneLib PRIVATE -Wl,-z,defs -Wl,--undefined=OvTypeLibResource)
set_target_properties(OrvaneLib PROPERTIES PREFIX "lib" OUTPUT_NAME OrvaneLib)
# The module finds the runtime beside it.
set_target_properties(OrvaneLib PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS OrvaneLib LIBRARY DESTINATION ${OV_INSTALL_PRIVATEDIR})
# What native clients build with: the IDL, the type library text, the
# interface declarations and the GUID definitions generated from it.
install(FILES ${CMAKE_SOURCE_DIR}/typelib/OrvaneLib.idl ${OV_GENERATED_DIR}/OrvaneLib.tlb ${OV_GENERATED_DIR}/OrvaneLib_i.cpp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/orvane)
install(FILES ${OV_GENERATED_DIR}/OrvaneLib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane)
# The type library sits beside the module, where registration looks for it.
add_custom_command(TARGET OrvaneLib POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OV_GENERATED_DIR}/OrvaneLib.tlb $<TARGET_FILE_DIR:OrvaneLib>/libOrvaneLib.tlb)
