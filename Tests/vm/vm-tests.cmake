# The VM tests (label vm): each scenario script boots one throw-away VM through
# Tests/vm/run and drives pelmarik-sim --uhid, pelmarik-agent and pelmarikctl inside it,
# so the real hidraw transport meets a real kernel. Where no VM can start (QEMU or the
# kernel image missing) the test is skipped with the reason, never passed.
# Included from Tests/CMakeLists.txt.

set(PELMARIK_VM_DIR ${CMAKE_SOURCE_DIR}/Tests/vm)
set(PELMARIK_VM_SCENARIOS
    hidraw-probe-and-write
    two-receivers
    unplug
    wake)

foreach(_scenario ${PELMARIK_VM_SCENARIOS})
  add_test(NAME vm-${_scenario}
           COMMAND ${PELMARIK_VM_DIR}/run --cache ${CMAKE_BINARY_DIR}/vm --timeout 300
                   -- ${PELMARIK_VM_DIR}/${_scenario}.sh ${CMAKE_BINARY_DIR}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # One VM at a time: each wants both cores, and the scenarios' timings assume them.
  set_tests_properties(vm-${_scenario} PROPERTIES
                       LABELS vm
                       SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE
                       TIMEOUT 420)
endforeach()
