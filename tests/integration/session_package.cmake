# The Debian package on this machine: scripts/package.sh builds it into a
# folder of this build's own, tst_package checks it, installs it with dpkg,
# drives the installed app as a test user and purges it. Needs root, as the
# end-to-end test does. Included after session_e2e.cmake, which makes the
# user session library.
if(PANEVEIL_PAM_TEST_ENVIRONMENT)
    set(_package_dir ${CMAKE_BINARY_DIR}/package)
    # A cold build of the programs takes several minutes on a small machine;
    # later runs only rebuild what changed.
    add_test(NAME package_build COMMAND ${PROJECT_SOURCE_DIR}/scripts/package.sh ${_package_dir})
    set_tests_properties(package_build PROPERTIES FIXTURES_SETUP deb_package LABELS package TIMEOUT 1800)
    # Leaves the machine as found even when tst_package died with the package installed.
    add_test(NAME package_restore COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package_restore.sh ${_package_dir})
    set_tests_properties(package_restore PROPERTIES FIXTURES_CLEANUP deb_package LABELS package)

    paneveil_add_test(tst_package
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_package.cpp
        LIBS paneveil_user_session paneveil_shared Qt6::Gui
        LABELS "package;x11;bus;pam"
        FIXTURES deb_package
        TIMEOUT 600)
    target_compile_definitions(tst_package PRIVATE PANEVEIL_PACKAGE_DIR="${_package_dir}")
endif()
