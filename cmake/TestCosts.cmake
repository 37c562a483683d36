# Run by CTest after the tests are listed: each test named in the durations
# file gets its measured length as its COST, so a parallel run starts the
# long tests first and the last minutes are not one long test running alone
# while the other desktops wait. CTest's own record of a run in this build
# folder (Testing/Temporary/CTestCostData.txt), where there is one, takes
# precedence; a test missing from the file keeps the default order.
file(STRINGS "${PRALO_TEST_DURATIONS}" pralo_lines REGEX "^[^#]")
foreach(pralo_line IN LISTS pralo_lines)
    if(pralo_line MATCHES "^([^ ]+) ([0-9]+) ([0-9.]+)$")
        # A name no longer listed is passed over.
        set_tests_properties("${CMAKE_MATCH_1}" PROPERTIES COST "${CMAKE_MATCH_3}")
    endif()
endforeach()
