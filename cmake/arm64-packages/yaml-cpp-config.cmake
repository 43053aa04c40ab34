# Debian's libyaml-cpp-dev cannot be installed for two architectures at once, and the x86_64 build
# needs the host's. Its headers are the same for every architecture, so the arm64 build takes them
# from the host package and links the arm64 run-time library (libyaml-cpp0.7:arm64).
find_library(TARVELO_ARM64_YAML_CPP NAMES libyaml-cpp.so.0.7 REQUIRED
  PATHS /usr/lib/aarch64-linux-gnu NO_DEFAULT_PATH)
find_path(TARVELO_YAML_CPP_INCLUDE yaml-cpp/yaml.h REQUIRED PATHS /usr/include NO_DEFAULT_PATH)
if(NOT TARGET yaml-cpp)
  add_library(yaml-cpp SHARED IMPORTED)
  set_target_properties(yaml-cpp PROPERTIES IMPORTED_LOCATION ${TARVELO_ARM64_YAML_CPP}
    INTERFACE_INCLUDE_DIRECTORIES ${TARVELO_YAML_CPP_INCLUDE})
endif()
set(yaml-cpp_FOUND TRUE)
