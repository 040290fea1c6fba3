# make install: the command, the module, the contract and host headers, the
# host library, the C++ API (velmora/Synth.h and libvelmora-synth.so), the
# Lua layer, a pkg-config file and a CMake package, all relocatable (the
# package files find everything relative to themselves).
include(CMakePackageConfigHelpers)

install(TARGETS velmora LIBRARY DESTINATION lib)
install(TARGETS vokhost EXPORT velmoraTargets ARCHIVE DESTINATION lib INCLUDES DESTINATION include)
install(DIRECTORY include/vok DESTINATION include)
install(DIRECTORY vokhost/ DESTINATION include/vokhost FILES_MATCHING PATTERN "*.h")
if(VELMORA_LUA AND TARGET velmora_command)
  # The command finds the module in ../lib and the layer in ../share/velmora/lua.
  install(TARGETS velmora_command RUNTIME DESTINATION bin)
  install(DIRECTORY lua/lib/ DESTINATION share/velmora/lua)
endif()
if(TARGET velmora_api)
  # The C++ API: velmora::synth, beside the module it loads.
  install(TARGETS velmora_api EXPORT velmoraTargets LIBRARY DESTINATION lib INCLUDES DESTINATION include)
  install(DIRECTORY include/velmora DESTINATION include)
  set(VELMORA_PC_SYNTH_LIBS "-lvelmora-synth ")
endif()

install(EXPORT velmoraTargets NAMESPACE velmora:: DESTINATION lib/cmake/velmora)
configure_package_config_file(cmake/velmoraConfig.cmake.in ${CMAKE_BINARY_DIR}/velmoraConfig.cmake
                              INSTALL_DESTINATION lib/cmake/velmora)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/velmoraConfig.cmake ${CMAKE_BINARY_DIR}/velmoraConfigVersion.cmake
        DESTINATION lib/cmake/velmora)

configure_file(cmake/velmora.pc.in ${CMAKE_BINARY_DIR}/velmora.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velmora.pc DESTINATION lib/pkgconfig)
