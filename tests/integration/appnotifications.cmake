# The app's desktop notifications against a stand-in notification server on
# a private bus.
paneveil_add_test(tst_sessionbusnotifications
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sessionbusnotifications.cpp ${CMAKE_CURRENT_LIST_DIR}/FakeNotifications.h
    LIBS paneveil_bus_notifications
    LABELS bus)
