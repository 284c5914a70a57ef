# What the command-line client says, on its own.
paneveil_add_test(tst_commandlinetext
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_commandlinetext.cpp
    LIBS paneveil_app_clitext)
