paneveil_add_test(tst_helperbuslistener
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_helperbuslistener.cpp
    LIBS paneveil_bus_listener paneveil_bus_client
    LABELS bus)
# The method table against the introspection files, and the running
# listener and app object against the same files.
paneveil_add_test(tst_buscontract
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_buscontract.cpp
    LIBS paneveil_bus_listener paneveil_bus_client
    LABELS bus)
