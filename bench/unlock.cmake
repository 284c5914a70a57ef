# The unlock as the owner meets it: the built helper with its dialog
# program, PAM on a pam_matrix service of the benchmark's own, the helper's
# memory over many lock/unlock cycles and the latencies on the way.
if(PANEVEIL_PAM_TEST_ENVIRONMENT)
    set(_bench_pam ${CMAKE_CURRENT_BINARY_DIR}/pam-bench)
    # The helper asks for the installed service's name; here it is pam_matrix.
    file(WRITE ${_bench_pam}/services/${PANEVEIL_PAM_SERVICE}
        "auth required ${PANEVEIL_PAM_MATRIX_MODULE} passdb=${_bench_pam}/passdb\n"
        "account required ${PANEVEIL_PAM_MATRIX_MODULE} passdb=${_bench_pam}/passdb\n")
    add_executable(bench_unlock ${CMAKE_CURRENT_SOURCE_DIR}/bench_unlock.cpp)
    target_link_libraries(bench_unlock PRIVATE paneveil_bus_client paneveil_platform_pam paneveil_input_test_clients
        paneveil_test_support)
    # It calls the helper as the app does, so it carries the app's identity.
    paneveil_embed_app_identity(bench_unlock)
    target_compile_definitions(bench_unlock PRIVATE
        PANEVEIL_BUILT_HELPER="$<TARGET_FILE:paneveil_helper>"
        PANEVEIL_BENCH_PAM_PASSDB="${_bench_pam}/passdb")
    add_dependencies(bench_unlock paneveil_helper paneveil_unlock_dialog)
    add_test(NAME bench_unlock COMMAND bench_unlock 200)
    # pam_wrapper reads its service folder once, when it is loaded.
    set_tests_properties(bench_unlock PROPERTIES LABELS benchmark TIMEOUT 900
        ENVIRONMENT "LD_PRELOAD=${PANEVEIL_PAM_WRAPPER_LIBRARY};PAM_WRAPPER=1;PAM_WRAPPER_SERVICE_DIR=${_bench_pam}/services")
endif()
