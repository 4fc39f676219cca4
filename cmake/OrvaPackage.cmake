# The documents a Debian package carries, installed with the rest: the
# copyright file, the changelog and the manual pages, the last two
# compressed as Debian wants them (gzip -9n: the same bytes on every build).
# The logrotate rule for the station log goes with them.
set(ORVA_MAN_PAGES orva-web orva-receiver orva-fake-decoder orva-decode)
set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
          > ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog VERBATIM)
foreach(page ${ORVA_MAN_PAGES})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging/man
    COMMAND gzip -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${page}.1 > ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/${page}.1 VERBATIM)
  list(APPEND gzipped ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)
endforeach()
add_custom_target(orva-package-docs ALL DEPENDS ${gzipped})
install(FILES packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT server)
install(FILES packaging/logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d
  RENAME orva COMPONENT server)

# .deb: one package with everything; the architecture follows the compiler
# (amd64 natively, arm64 with the aarch64 toolchain file). Built from the
# deb and deb-arm64 presets, which install under /usr with the libraries in
# the multiarch directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orva)
set(CPACK_PACKAGE_VENDOR "orva station team")
set(CPACK_PACKAGE_CONTACT "orva station team <team@orva-station.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "radiosonde receiving station: receiver, web server and dashboard")
# The extended description: CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A radiosonde receiving station in one package. orva-receiver runs the
decoders of the channels in /var/lib/orva/config.ini and logs every frame
the weather balloons transmit (RS41, DFM, M10, M20, iMet, ...); orva-web
serves the station's dashboard and its JSON API on port 8073: the sondes
heard, their flights and landing predictions, the spectrum, the log, and
Start, Stop and Restart protected by a control key.

The package creates the user orva and lays out a working station in
/var/lib/orva. orva-fake-decoder flies simulated sondes, so that the station
can be tried before a radio is connected. The receiver libraries framereader
and childpipe come with their headers, CMake and pkg-config files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; the rest are what
# the maintainer scripts and the control script run: useradd (passwd),
# deb-systemd-helper (init-system-helpers), ps and pkill (procps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, init-system-helpers (>= 1.54~), procps")
# rtl-sdr: rtl_fm and rtl_power, which tune the sticks of the channels that
# name their decoder and of the band scan.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate, rtl-sdr")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm
  ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)  # the packages carry no debug information
include(CPack)
