# Runs while installing: writes tandril.desktop with the full path of the
# installed program and puts it into <prefix>/share/applications.
# Set by data/CMakeLists.txt: PRALO_LAUNCHER_TEMPLATE, PRALO_LAUNCHER_OUTPUT,
# PRALO_INSTALL_BINDIR, PRALO_INSTALL_DATADIR.

if(IS_ABSOLUTE "${PRALO_INSTALL_BINDIR}")
    set(program "${PRALO_INSTALL_BINDIR}/tandril")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${PRALO_INSTALL_BINDIR}/tandril")
endif()

# Quoted for the Exec key as the program quotes its autostart entry: inside
# double quotes " ` $ and \ take a backslash; then the value itself escapes
# every backslash once more, and a percent sign is doubled (no field code).
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(TANDRIL_EXEC "\"${quoted}\"")

configure_file("${PRALO_LAUNCHER_TEMPLATE}" "${PRALO_LAUNCHER_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${PRALO_INSTALL_DATADIR}/applications"
     TYPE FILE FILES "${PRALO_LAUNCHER_OUTPUT}")
