# The helper's side of the unlock dialog, against real stand-in programs.
paneveil_add_test(tst_unlockdialogprocess
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_unlockdialogprocess.cpp
    LIBS paneveil_x11_dialogprocess)
