# The helper's side of the unlock dialog: runs the dialog program for each
# evaluation and passes input on to its window. No Qt Quick and no PAM here.
add_library(paneveil_x11_dialogprocess STATIC
    ${CMAKE_CURRENT_LIST_DIR}/X11UnlockDialogProcess.h ${CMAKE_CURRENT_LIST_DIR}/X11UnlockDialogProcess.cpp
)
target_include_directories(paneveil_x11_dialogprocess PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(paneveil_x11_dialogprocess PRIVATE PANEVEIL_UNLOCK_DIALOG_NAME="${PANEVEIL_UNLOCK_DIALOG_NAME}")
target_link_libraries(paneveil_x11_dialogprocess
    PUBLIC paneveil_helper_core paneveil_x11_inputgrab Qt6::Core)
