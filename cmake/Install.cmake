# Install rules for every deliverable, kept in one place so the subsystem folders stay about
# building. `cmake --install` (or the Debian package, which installs from the same build tree)
# lays the package out as below. Nothing installed keeps the build tree's RPATH: the shared
# libraries go to the system library folder, and CMake drops the build RPATH while installing.
include(GNUInstallDirs)
find_package(PkgConfig REQUIRED)

# Versioned shared libraries: applications link libopos by its SONAME; the service object links
# libConduit by its SONAME.
set_target_properties(Conduit opos PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The service object is loaded by path from its class registration, never linked: it lives in a
# library folder of its own.
set(QLX_SERVICE_OBJECT_DIR ${CMAKE_INSTALL_LIBDIR}/qlx)
set(QLX_SERVICE_OBJECT_PATH
    ${CMAKE_INSTALL_FULL_LIBDIR}/qlx/$<TARGET_FILE_NAME:QLXSeriesServicePOSPrinter>)
# Setup's driver package folder on an installed system: the filter and the model PPD, as links to
# where CUPS finds them.
set(QLX_DRIVER_PACKAGE_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/qlx/driver)

# CUPS' own folders (not under the install prefix: the filter and the PPD must sit where cupsd and
# cups-driverd look).
pkg_get_variable(QLX_CUPS_SERVERBIN cups cups_serverbin)
pkg_get_variable(QLX_CUPS_DATADIR cups cups_datadir)
if(NOT QLX_CUPS_SERVERBIN)
  set(QLX_CUPS_SERVERBIN /usr/lib/cups)
endif()
if(NOT QLX_CUPS_DATADIR)
  set(QLX_CUPS_DATADIR /usr/share/cups)
endif()
set(QLX_UDEV_RULES_DIR /usr/lib/udev/rules.d)

# libConduit is only for the service object, so it gets no link-time name for developers.
install(TARGETS Conduit LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS opos LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS QLXSeriesServicePOSPrinter LIBRARY DESTINATION ${QLX_SERVICE_OBJECT_DIR} COMPONENT runtime)

# Installed programs and libraries resolve every symbol at start and map their relocations
# read-only (full RELRO), as Debian's hardening asks; only these targets relink for it.
foreach(target Conduit opos QLXSeriesServicePOSPrinter rastertoqlx texttoqlx qlx-backend qlx-reg qlx-pos qlx-printer-sim qlx-registrar
               qlx-setup qlx-testutility)
  if(TARGET ${target})
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
endforeach()

# What an install needs built, so packaging a fresh tree skips the tests and benchmarks.
add_custom_target(qlx_installed)
add_dependencies(qlx_installed Conduit opos QLXSeriesServicePOSPrinter rastertoqlx texttoqlx qlx_packaging_files)

set(QLX_PROGRAMS qlx-reg qlx-pos qlx-printer-sim qlx-registrar qlx-setup qlx-testutility)
foreach(program ${QLX_PROGRAMS})
  if(TARGET ${program})
    add_dependencies(qlx_installed ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/man/${program}.1)
      install(FILES packaging/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    endif()
  endif()
endforeach()

# The CUPS driver.
install(TARGETS rastertoqlx texttoqlx RUNTIME DESTINATION ${QLX_CUPS_SERVERBIN}/filter COMPONENT runtime)
install(FILES setup/driver/qlx80.ppd DESTINATION ${QLX_CUPS_DATADIR}/model/qlx COMPONENT runtime)
# The driver's manual (backend, filters, PPD options): CUPS starts these programs, not a user, so
# their page is in section 7 as CUPS's own backend(7) and filter(7).
install(FILES packaging/man/qlx-cups.7 DESTINATION ${CMAKE_INSTALL_MANDIR}/man7 COMPONENT runtime)
# The backend runs as root under CUPS (it opens the printer's serial line), so it is not
# executable by others.
if(TARGET qlx-backend)
  install(TARGETS qlx-backend RUNTIME DESTINATION ${QLX_CUPS_SERVERBIN}/backend COMPONENT runtime
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ WORLD_READ)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}\")
    file(CREATE_LINK \"${QLX_CUPS_SERVERBIN}/backend/qlx\"
         \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}/qlx\" SYMBOLIC)" COMPONENT runtime)
  add_dependencies(qlx_installed qlx-backend)
endif()
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}\")
  file(CREATE_LINK \"${QLX_CUPS_SERVERBIN}/filter/rastertoqlx\"
       \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}/rastertoqlx\" SYMBOLIC)
  file(CREATE_LINK \"${QLX_CUPS_SERVERBIN}/filter/texttoqlx\"
       \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}/texttoqlx\" SYMBOLIC)
  file(CREATE_LINK \"${QLX_CUPS_DATADIR}/model/qlx/qlx80.ppd\"
       \"\$ENV{DESTDIR}${QLX_DRIVER_PACKAGE_DIR}/qlx80.ppd\" SYMBOLIC)" COMPONENT runtime)
target_compile_definitions(qlx_setup_core PRIVATE QLX_DRIVER_PACKAGE_DIR="${QLX_DRIVER_PACKAGE_DIR}")

# The printer application: a system service, started by the administrator (systemctl enable --now).
if(TARGET qlx-printer-app)
  target_link_options(qlx-printer-app PRIVATE -Wl,-z,relro -Wl,-z,now)
  add_dependencies(qlx_installed qlx-printer-app)
  install(TARGETS qlx-printer-app RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT runtime)
  install(FILES packaging/man/qlx-printer-app.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT runtime)
  pkg_get_variable(QLX_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
  if(NOT QLX_SYSTEMD_UNIT_DIR)
    set(QLX_SYSTEMD_UNIT_DIR /lib/systemd/system)
  endif()
  install(FILES packaging/systemd/qlx-printer-app.service DESTINATION ${QLX_SYSTEMD_UNIT_DIR} COMPONENT runtime)
endif()

# The udev rule is the one Setup writes for a USB printer (printer group "lp"), generated from
# Setup's own text so the two cannot drift apart.
add_executable(qlx_udev_rule packaging/UdevRule.cpp)
target_link_libraries(qlx_udev_rule PRIVATE qlx_setup_core)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/60-qlx-printer.rules
                   COMMAND qlx_udev_rule ${CMAKE_BINARY_DIR}/packaging/60-qlx-printer.rules
                   DEPENDS qlx_udev_rule VERBATIM)
add_custom_target(qlx_packaging_files ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/60-qlx-printer.rules)
install(FILES ${CMAKE_BINARY_DIR}/packaging/60-qlx-printer.rules DESTINATION ${QLX_UDEV_RULES_DIR}
        COMPONENT runtime)

# The dialog programs: menu entries, icons and the polkit actions their elevation asks for.
# pkexec starts an installed dialog program directly, so its prompt is the program's own action.
set(QLX_DIALOGS qlx-registrar qlx-setup qlx-testutility)
foreach(program ${QLX_DIALOGS})
  if(TARGET ${program})
    install(FILES packaging/desktop/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT runtime)
    install(FILES packaging/icons/${program}.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
  endif()
endforeach()
if(TARGET qlx-registrar OR TARGET qlx-setup OR TARGET qlx-testutility)
  configure_file(packaging/polkit/org.qlx.opos.policy.in ${CMAKE_BINARY_DIR}/packaging/org.qlx.opos.policy @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/org.qlx.opos.policy
          DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions COMPONENT runtime)
endif()
target_compile_definitions(qlx_shell PRIVATE QLX_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")

# For application developers: the control objects' headers (with the automation types they use)
# and a pkg-config file.
install(FILES opos/ControlObject.h opos/PosPrinter.h opos/CashDrawer.h opos/Members.h opos/SoMethods.h
              opos/Opos.h opos/OposPtr.h opos/OposCash.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlx/opos COMPONENT dev)
install(FILES upos/SoMethods.h upos/Opos.h upos/OposPtr.h upos/OposCash.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlx/upos COMPONENT dev)
install(FILES platform/automation/Automation.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlx/platform/automation
        COMPONENT dev)
install(FILES platform/common/DeviceValues.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qlx/platform/common
        COMPONENT dev)
configure_file(packaging/qlx-opos.pc.in ${CMAKE_BINARY_DIR}/packaging/qlx-opos.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/qlx-opos.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The tests of the two places that know the install layout see it as the programs do.
if(TARGET setup_core_tests)
  target_compile_definitions(setup_core_tests PRIVATE QLX_DRIVER_PACKAGE_DIR="${QLX_DRIVER_PACKAGE_DIR}")
endif()
if(TARGET shell_tests)
  target_compile_definitions(shell_tests PRIVATE QLX_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}")
endif()
