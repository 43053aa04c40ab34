# Like yaml-cpp: libsimdjson-dev is for one architecture at a time; its header chooses the code for
# the compiler's target itself, so the host's header serves the arm64 run-time library
# (libsimdjson14:arm64).
find_library(TARVELO_ARM64_SIMDJSON NAMES libsimdjson.so.14 REQUIRED
  PATHS /usr/lib/aarch64-linux-gnu NO_DEFAULT_PATH)
find_path(TARVELO_SIMDJSON_INCLUDE simdjson.h REQUIRED PATHS /usr/include NO_DEFAULT_PATH)
if(NOT TARGET simdjson::simdjson)
  add_library(simdjson::simdjson SHARED IMPORTED)
  set_target_properties(simdjson::simdjson PROPERTIES IMPORTED_LOCATION ${TARVELO_ARM64_SIMDJSON}
    INTERFACE_INCLUDE_DIRECTORIES ${TARVELO_SIMDJSON_INCLUDE} INTERFACE_COMPILE_DEFINITIONS SIMDJSON_THREADS_ENABLED=1)
endif()
set(simdjson_FOUND TRUE)
