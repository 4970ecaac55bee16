# Each probe is one line, `#include "<header>"`, compiled with the include
# directories of <library>'s own sources, as a file of that library would be. The
# probes are not part of `all`; each test builds one and checks the outcome, so
# a layer that could reach a header above it fails the suite.
#
#   ctest --test-dir build -L Layers --output-on-failure

set(_layer_probes
    # library            header                                          outcome
    "PelmarikCore|PelmarikCore/Support/Mutex.h|compiles"
    "PelmarikCore|PelmarikPlatform/Linux/HidapiTransport.h|fails"
    "PelmarikCore|PelmarikSim/VirtualReceiver.h|fails"
    "PelmarikCore|PelmarikCtl/CtlApp.h|fails"
    "PelmarikCore|Tools/Common/HidOption.h|fails"
    "PelmarikPlatform|PelmarikSim/VirtualReceiver.h|fails"
    "PelmarikPlatform|PelmarikDesktop/Backends/DesktopBackends.h|fails"
    "PelmarikSim|PelmarikPlatform/Linux/HidapiTransport.h|fails"
    "PelmarikCtl|PelmarikSim/VirtualReceiver.h|fails")

foreach(_probe ${_layer_probes})
  string(REPLACE "|" ";" _fields ${_probe})
  list(GET _fields 0 _library)
  list(GET _fields 1 _header)
  list(GET _fields 2 _outcome)
  string(MAKE_C_IDENTIFIER "${_library}-${_header}" _id)
  set(_source ${CMAKE_CURRENT_BINARY_DIR}/layer-probes/${_id}.cpp)
  file(WRITE ${_source} "#include \"${_header}\"\n")
  set(_target layer-probe-${_id})
  add_library(${_target} OBJECT EXCLUDE_FROM_ALL ${_source})
  set_target_properties(${_target} PROPERTIES INCLUDE_DIRECTORIES
                                              "$<TARGET_PROPERTY:${_library},INCLUDE_DIRECTORIES>")
  set(_test "layers.${_library}-includes-${_header}")
  add_test(NAME ${_test} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${_target})
  # Probes share the build tree's lock files, so they run one at a time.
  set_tests_properties(${_test} PROPERTIES LABELS Layers RESOURCE_LOCK build-tree)
  if(_outcome STREQUAL "fails")
    # The missing header itself, not any other error, must stop the compile.
    set_tests_properties(${_test} PROPERTIES PASS_REGULAR_EXPRESSION
                                             "${_header}(: No such file or directory|' file not found)")
  endif()
endforeach()
