# pelmarik-agent with the desktop's real parts under Xvfb (label Desktop).
add_test(NAME Desktop.AgentHotkeysEndToEnd
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/agent-hotkeys-test.sh $<TARGET_FILE:pelmarik-agent>
                 $<TARGET_FILE:pelmarikctl>)
set_tests_properties(Desktop.AgentHotkeysEndToEnd PROPERTIES LABELS Desktop SKIP_RETURN_CODE 77 TIMEOUT 120)

# pelmarik-agent following the X11 focus under Xvfb with openbox (label Desktop). Skipped
# until the engine reports the focused application in its status.
add_executable(focus-test-window ${CMAKE_CURRENT_LIST_DIR}/fixtures/FocusTestWindow.cpp)
target_link_libraries(focus-test-window PRIVATE PkgConfig::X11)
add_test(NAME Desktop.AgentFocusEndToEnd
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/agent-focus-test.sh $<TARGET_FILE:pelmarik-agent> $<TARGET_FILE:pelmarikctl>
                 $<TARGET_FILE:focus-test-window>)
set_tests_properties(Desktop.AgentFocusEndToEnd PROPERTIES LABELS Desktop SKIP_RETURN_CODE 77 TIMEOUT 120)

# The KWin script and the GNOME Shell extension themselves, run in node against
# stand-ins for the shells (label Desktop).
add_test(NAME Desktop.ShellScriptsInNode
         COMMAND sh -c "command -v node >/dev/null || { echo 'skipped: node is not installed'; exit 77; }; exec node \"$0\" \"$1\""
                 ${CMAKE_CURRENT_LIST_DIR}/shell-scripts-test.js ${PROJECT_SOURCE_DIR}/packaging)
set_tests_properties(Desktop.ShellScriptsInNode PROPERTIES LABELS Desktop SKIP_RETURN_CODE 77 TIMEOUT 30)
