# Runs at install time, so that the entries name the agent where it is installed (a .deb built by
# CPack installs into /usr, a developer's "cmake --install" into another prefix). The caller sets
# BRISEL3_PACKAGING_SOURCE, BRISEL3_PACKAGING_BINARY, BRISEL3_DEFAULT_PORT and BRISEL3_DEFAULT_VARIANT.
set(BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
set(DOCDIR "${CMAKE_INSTALL_PREFIX}/share/doc/brisel3")
set(out "${BRISEL3_PACKAGING_BINARY}/installed")
foreach(name brisel3.desktop brisel3-autostart.desktop brisel3.service)
    configure_file("${BRISEL3_PACKAGING_SOURCE}/${name}.in" "${out}/${name}" @ONLY)
endforeach()

file(INSTALL "${out}/brisel3.desktop" DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications")
file(INSTALL "${BRISEL3_PACKAGING_SOURCE}/brisel3.svg"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/scalable/apps")
file(INSTALL "${out}/brisel3.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
# Sessions read autostart entries from $XDG_CONFIG_DIRS (/etc/xdg); another prefix keeps the entry
# inside itself.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(autostart "/etc/xdg/autostart")
else()
    set(autostart "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
endif()
file(INSTALL "${out}/brisel3-autostart.desktop" DESTINATION "${autostart}" RENAME brisel3.desktop)
