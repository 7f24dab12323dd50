# The Debian package (scripts/package.sh): cpack -G DEB in a build folder.
# Version: the project version and the build number, e.g. 0.2.0+57.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantelo)
set(CPACK_PACKAGE_VENDOR Vantelo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}+${vantelo_build}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Brokerage portfolio total in the desktop's status area")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantelo shows the total of a T-Invest brokerage portfolio as one item in the desktop's status area; a click opens a summary with the accounts, the day's change and the largest positions. It greets by voice in the morning and the evening and notifies of new dividends. Status bars can show the total with vantelo --print.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vantelo <packages@vantelo.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantelo.app/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # vantelo_<version>_<arch>.deb
# The linked libraries come from dpkg-shlibdeps. It cannot see the libraries loaded at run time:
# the speech plugin, the SVG icon engine that draws the popover's symbols, Qt SQL's SQLite driver
# that keeps the long value history, and libsecret (loaded at the first keyring call).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-speech-speechd-plugin, libqt6svg6, libqt6sql6-sqlite, libsecret-1-0")
# The services it talks to: a Secret Service for the token, speech-dispatcher with a voice, a
# notification daemon (the desktop's own shell, or a standalone one).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gnome-keyring | keepassxc, speech-dispatcher, speech-dispatcher-espeak-ng, gnome-shell | plasma-workspace | notification-daemon, qt6-wayland")
include(CPack)
