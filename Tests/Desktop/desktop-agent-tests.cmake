# pelmarik-agent with the desktop's real parts under Xvfb (label Desktop).
add_test(NAME Desktop.AgentHotkeysEndToEnd
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/agent-hotkeys-test.sh $<TARGET_FILE:pelmarik-agent>
                 $<TARGET_FILE:pelmarikctl>)
set_tests_properties(Desktop.AgentHotkeysEndToEnd PROPERTIES LABELS Desktop SKIP_RETURN_CODE 77 TIMEOUT 120)
