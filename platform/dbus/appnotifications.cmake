# The app's desktop notifications on the session bus.
add_library(paneveil_bus_notifications STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SessionBusNotifications.h ${CMAKE_CURRENT_LIST_DIR}/SessionBusNotifications.cpp
)
target_include_directories(paneveil_bus_notifications PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(paneveil_bus_notifications PUBLIC paneveil_app_services_interfaces paneveil_shared Qt6::DBus)
