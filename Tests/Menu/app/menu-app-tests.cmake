# Tests of the Qt app itself (label MenuApp): the offscreen pictures, and the app
# driven end to end under Xvfb.
add_executable(menu-png-check ${CMAKE_CURRENT_LIST_DIR}/PngCheck.cpp)
target_link_libraries(menu-png-check PRIVATE Qt6::Gui)

add_test(NAME MenuApp.Screenshots
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/screenshots-test.sh $<TARGET_FILE:pelmarik> $<TARGET_FILE:menu-png-check>
                 ${CMAKE_CURRENT_LIST_DIR}/../fixtures ${CMAKE_BINARY_DIR}/menu-screenshots)
set_tests_properties(MenuApp.Screenshots PROPERTIES LABELS MenuApp ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

add_test(NAME MenuApp.XvfbEndToEnd
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/xvfb-e2e-test.sh $<TARGET_FILE:pelmarik> $<TARGET_FILE:pelmarikctl>
                 $<TARGET_FILE:pelmarik-sim>)
set_tests_properties(MenuApp.XvfbEndToEnd PROPERTIES LABELS MenuApp SKIP_RETURN_CODE 77 TIMEOUT 120)

add_test(NAME MenuApp.QuitOnSignals
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/signal-quit-test.sh $<TARGET_FILE:pelmarik> $<TARGET_FILE:pelmarik-sim>)
set_tests_properties(MenuApp.QuitOnSignals PROPERTIES LABELS MenuApp SKIP_RETURN_CODE 77 TIMEOUT 120)

# The app as started at log-in: no tray host (no window, one notification), a fake one
# (the icon), and the launcher (the window).
add_executable(fake-status-notifier-watcher ${CMAKE_CURRENT_LIST_DIR}/FakeStatusNotifierWatcher.cpp)
target_link_libraries(fake-status-notifier-watcher PRIVATE PkgConfig::LIBSYSTEMD)
add_test(NAME MenuApp.Autostart
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/autostart-test.sh $<TARGET_FILE:pelmarik> $<TARGET_FILE:pelmarikctl>
                 $<TARGET_FILE:fake-status-notifier-watcher>)
set_tests_properties(MenuApp.Autostart PROPERTIES LABELS MenuApp SKIP_RETURN_CODE 77 TIMEOUT 120)
