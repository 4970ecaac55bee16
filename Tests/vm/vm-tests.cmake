# The VM tests (label vm): each scenario script boots one throw-away VM through
# Tests/vm/run and drives pelmarik-sim --uhid, pelmarik-agent and pelmarikctl inside it,
# so the real hidraw transport meets a real kernel. Where no VM can start (QEMU or the
# kernel image missing) the test is skipped with the reason, never passed.
# Included from Tests/CMakeLists.txt; the programs are taken from PELMARIK_VM_BIN_DIR
# (default: the top build directory, where they are built).

set(_pelmarik_vm_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED PELMARIK_VM_BIN_DIR)
  set(PELMARIK_VM_BIN_DIR ${CMAKE_BINARY_DIR})
endif()

# scenario:seconds. A scenario takes a third to a half of its limit on a loaded two-core
# machine (unplug waits out the engine's 20 s re-probe cycle four times); the limits keep
# a hung one from eating the CI budget. The harness gives up first, so it can still stop
# QEMU and print the console's tail; CTest's own limit is the backstop.
foreach(_entry hidraw-probe-and-write:150 two-receivers:120 unplug:240 wake:120 bluetooth:200)
  string(REPLACE ":" ";" _pair ${_entry})
  list(GET _pair 0 _scenario)
  list(GET _pair 1 _limit)
  math(EXPR _backstop "${_limit} + 30")
  add_test(NAME vm-${_scenario}
           COMMAND ${_pelmarik_vm_dir}/run --cache ${CMAKE_BINARY_DIR}/vm --timeout ${_limit}
                   -- ${_pelmarik_vm_dir}/${_scenario}.sh ${PELMARIK_VM_BIN_DIR}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # One VM at a time: each wants both cores, and the scenarios' waits assume them.
  set_tests_properties(vm-${_scenario} PROPERTIES
                       LABELS vm
                       SKIP_RETURN_CODE 77
                       RUN_SERIAL TRUE
                       TIMEOUT ${_backstop})
endforeach()

# The input path against the VM's kernel: the evdev tap with its uinput clones, the
# synthetic-input device and the hidraw mouse source, driven through uinput and uhid
# devices by a test program that only makes sense inside the VM (root, real /dev/uinput).
file(GLOB _vm_input_sources CONFIGURE_DEPENDS ${_pelmarik_vm_dir}/input/*.cpp)
add_executable(vm-input-tests ${_vm_input_sources})
target_link_libraries(vm-input-tests PRIVATE PelmarikPlatform GTest::gtest_main)
add_test(NAME vm-input
         COMMAND ${_pelmarik_vm_dir}/run --cache ${CMAKE_BINARY_DIR}/vm --timeout 120
                 -- $<TARGET_FILE:vm-input-tests>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(vm-input PROPERTIES LABELS vm SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 150)

# A measured run, not a test: the tap's latency, CPU and memory against a minimal
# grab-and-copy floor (Tests/vm/run -- Tests/vm-input-measure).
add_executable(vm-input-measure ${_pelmarik_vm_dir}/measure/TapMeasure.cpp ${_pelmarik_vm_dir}/input/VirtualDevices.cpp)
target_link_libraries(vm-input-measure PRIVATE PelmarikPlatform)

# pelmarik-agent itself on the VM's kernel: its tap on a uinput wheel mouse, and the
# button actions of a virtual receiver's mouse as key chords on its synthetic-input device.
file(GLOB _vm_agent_sources CONFIGURE_DEPENDS ${_pelmarik_vm_dir}/agent/*.cpp)
add_executable(vm-agent-tests ${_vm_agent_sources} ${_pelmarik_vm_dir}/input/VirtualDevices.cpp
                              ${_pelmarik_vm_dir}/input/Processes.cpp)
target_link_libraries(vm-agent-tests PRIVATE PelmarikPlatform GTest::gtest_main)
add_test(NAME vm-agent-input
         COMMAND ${_pelmarik_vm_dir}/run --cache ${CMAKE_BINARY_DIR}/vm --timeout 150
                 --env PELMARIK_AGENT_BIN_DIR=${PELMARIK_VM_BIN_DIR} -- $<TARGET_FILE:vm-agent-tests>
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(vm-agent-input PROPERTIES LABELS vm SKIP_RETURN_CODE 77 RUN_SERIAL TRUE TIMEOUT 180)
