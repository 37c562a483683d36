# One static library per source folder; every .cpp in the folder belongs to it.
function(pralo_add_library name dir)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h")
    if(NOT sources)
        # A folder with headers only (or nothing yet) still gives a target to link.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_definitions(${name} PUBLIC PRALO_VERSION="${PRALO_VERSION}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
    pralo_rerun_moc_on_new_headers(${name} "${headers}")
endfunction()

# AUTOMOC's rule only depends on the headers it saw last time, so a header that
# joins a folder (a pull, a merge) would link without its meta-object code.
# When the folder's header list changes, drop the rule's stamp so moc runs again.
function(pralo_rerun_moc_on_new_headers name headers)
    string(SHA1 hash "${headers}")
    set(autogen "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen")
    set(record "${CMAKE_CURRENT_BINARY_DIR}/${name}_headers.sha1")
    if(EXISTS "${record}")
        file(READ "${record}" previous)
        if(NOT previous STREQUAL hash)
            file(REMOVE "${autogen}/timestamp")
        endif()
    endif()
    file(WRITE "${record}" "${hash}")
endfunction()

# One GoogleTest executable per test folder, each test case run as its own CTest
# test (a fresh process each, so process-wide singletons start clean).
function(pralo_add_test name dir)
    cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE pralo_test_main pralo_test_support ${ARG_DEPS})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    set(properties LABELS ${ARG_LABEL} TIMEOUT 300)
    if(ARG_LABEL STREQUAL "integration")
        # A test holds a whole desktop (X display, sound server, keyring,
        # Wayland sessions) while it runs: scripts/test starts several side by
        # side and CTest hands them out (tests/integration/on_desktop).
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
            "${PROJECT_SOURCE_DIR}/tests/integration/on_desktop")
        list(APPEND properties RESOURCE_GROUPS desktops:1)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${properties})
endfunction()
