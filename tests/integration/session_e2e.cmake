# Paneveil end to end as a test user runs it: the installed app, the helper
# the bus starts, PAM through the shipped service over the system's
# pam_unix. Included after pam.cmake (parts go in name order), which sets up
# the PAM test environment.
if(PANEVEIL_PAM_TEST_ENVIRONMENT)
    # The user's session on a desktop of the tests' own, shared by the tests below.
    add_library(paneveil_user_session STATIC
        ${CMAKE_CURRENT_SOURCE_DIR}/PaneveilUserSession.h ${CMAKE_CURRENT_SOURCE_DIR}/PaneveilUserSession.cpp)
    target_link_libraries(paneveil_user_session PUBLIC paneveil_test_support paneveil_input_test_clients)
    target_compile_definitions(paneveil_user_session PRIVATE
        PANEVEIL_INSTALLED_APP="${CMAKE_INSTALL_FULL_BINDIR}/paneveil"
        PANEVEIL_INSTALLED_SERVICES="${CMAKE_INSTALL_FULL_DATADIR}/paneveil/dbus-1/services"
        PANEVEIL_ENSURE_TEST_USER="${PROJECT_SOURCE_DIR}/tests/support/ensure-test-user.sh")

    # On Xvfb with xcompmgr and trayer: the tray icon, the popover, the
    # settings window.
    paneveil_add_test(tst_paneveil_e2e
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_paneveil_e2e.cpp
        LIBS paneveil_user_session paneveil_shared PkgConfig::XCB
        LABELS "x11;bus;pam"
        FIXTURES installed_tree
        TIMEOUT 300)
    target_compile_definitions(tst_paneveil_e2e PRIVATE
        PANEVEIL_INPUT_PROBE="$<TARGET_FILE:input_probe>"
        PANEVEIL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/e2e-screenshots")
    add_dependencies(tst_paneveil_e2e input_probe)
    set_property(TEST tst_paneveil_e2e APPEND PROPERTY ENVIRONMENT ${PANEVEIL_PAM_TEST_ENVIRONMENT})

    # Under real window managers, compositors and panels: one run per desktop.
    paneveil_add_test(tst_desktoplock
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_desktoplock.cpp
        LIBS paneveil_user_session PkgConfig::XCB
        LABELS "x11;bus;pam;desktop"
        FIXTURES installed_tree
        TIMEOUT 400
        VARIANTS openbox xfce)
    target_compile_definitions(tst_desktoplock PRIVATE
        PANEVEIL_INSTALLED_APP="${CMAKE_INSTALL_FULL_BINDIR}/paneveil"
        PANEVEIL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/desktop-screenshots")
    foreach(desktop openbox xfce)
        set_property(TEST tst_desktoplock_${desktop} APPEND PROPERTY ENVIRONMENT ${PANEVEIL_PAM_TEST_ENVIRONMENT})
    endforeach()
endif()
