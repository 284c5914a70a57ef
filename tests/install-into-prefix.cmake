# Installs the build for the tests, but only into a prefix inside the build
# tree: a build configured with the default prefix (/usr/local) would
# otherwise put Paneveil on the machine itself whenever ctest runs as root.
# Run with -DBUILD_DIR=<build tree> -DPREFIX=<configured install prefix>.
foreach(path BUILD_DIR PREFIX)
    if(NOT IS_ABSOLUTE "${${path}}")
        message(FATAL_ERROR "install_into_prefix: ${path} must be an absolute path, not '${${path}}'")
    endif()
endforeach()

# .. segments are removed and symbolic links followed (through the part of
# the prefix that exists already), so neither can lead out of the tree.
file(REAL_PATH "${BUILD_DIR}" build_dir)
set(existing "${PREFIX}")
cmake_path(NORMAL_PATH existing)
set(rest "")
while(NOT EXISTS "${existing}")
    cmake_path(GET existing FILENAME name)
    cmake_path(GET existing PARENT_PATH existing)
    set(rest "${name}/${rest}")
endwhile()
file(REAL_PATH "${existing}" prefix)
cmake_path(APPEND prefix "${rest}")
cmake_path(NORMAL_PATH prefix)
cmake_path(IS_PREFIX build_dir "${prefix}" NORMALIZE inside)
if(NOT inside)
    message(FATAL_ERROR
        "install_into_prefix: refusing to install into ${PREFIX}, which is outside the build tree "
        "${BUILD_DIR}.\nThe tests install the build and would put Paneveil on this machine. Configure "
        "the test build with -DCMAKE_INSTALL_PREFIX=${BUILD_DIR}/prefix (scripts/test.sh does).")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "install_into_prefix: cmake --install failed (${result})")
endif()
