# The notification of a failed hot key, on a fake sender.
paneveil_add_test(tst_hotkeyfailurenotifier
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hotkeyfailurenotifier.cpp
    LIBS paneveil_app_services)
