# What the command-line client says, apart from talking to the helper.
# Sources taken here: cli/CommandLineText.*.
# Core: Qt Core only.
add_library(paneveil_app_clitext STATIC
    ${CMAKE_CURRENT_LIST_DIR}/cli/CommandLineText.h ${CMAKE_CURRENT_LIST_DIR}/cli/CommandLineText.cpp)
target_include_directories(paneveil_app_clitext PUBLIC ${CMAKE_CURRENT_LIST_DIR}/cli)
target_link_libraries(paneveil_app_clitext PUBLIC paneveil_app_viewtext paneveil_shared Qt6::Core)

target_link_libraries(paneveil PRIVATE paneveil_app_clitext)
