# `./dev package`: a Debian package of the installed layout. Library
# dependencies come from what the programs link (dpkg-shlibdeps); the programs
# and data Lumra calls or reads at run time are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumra)
set(CPACK_PACKAGE_VENDOR "The Lumra developers")
set(CPACK_PACKAGE_CONTACT "The Lumra developers <lumra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictation that lands where the text cursor is")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Dictation for the Linux desktop\n Hold a key, speak and let go: Lumra transcribes on the machine, cleans the\n words and pastes them where the text cursor is. Every capture is a folder\n with its audio, transcript and marks that coding agents can read.")
# Speech model, the voices that hear dictionary words, spelling and word
# lists, text recognition in stills, the language guesser's data and the
# tools the desktop tests also use to reach the session's services; and the
# toolkit's Wayland plugin, loaded at run time (without it a Wayland session
# runs through XWayland, with no layer for the orb).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "espeak-ng, libflite1, pocketsphinx-en-us, hunspell-en-us, wamerican, wamerican-small, miscfiles, wordnet-base, tesseract-ocr-eng, libexttextcat-data, at-spi2-core, xdg-utils, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
