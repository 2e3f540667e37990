# The Debian package: `cpack -G DEB` in a build folder, or scripts/package.sh, which makes the
# stripped Release build a package should come from.

set(CPACK_PACKAGE_NAME qilvan-pelorin)
set(CPACK_PACKAGE_VENDOR "The Qilvan·Pelorin developers")
set(CPACK_PACKAGE_CONTACT
  "Qilvan·Pelorin maintainers <maintainers@users.noreply.c-seed-8ff27608.example>")
# No Homepage field: the project has no public page yet.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "watch many web sites at once and see which are not working")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# /usr, not CMAKE_INSTALL_PREFIX's /usr/local: a package owns what dpkg installs.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, with the versions they need, as dpkg-shlibdeps reads them
# from the binary; a list by hand would go stale with the first new library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's texts are Chinese; without a CJK font they are boxes. Only recommended: the
# headless mode shows no text at all.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# The extended description; CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Qilvan·Pelorin checks hundreds to tens of thousands of web sites at once and
shows which of them are not working: by the status code of the first response,
by phrases the page must hold, or both. Results stream into two lists, all
sites and the abnormal ones, and the history of every check is kept for uptime
and incident reports. The interface is Chinese.
.
The same monitor runs without a window (--headless): one line per check on
standard output, change notifications to a command or a chat-robot webhook,
Prometheus metrics, and a systemd unit template to run several shards of one
site list.")

include(CPack)
