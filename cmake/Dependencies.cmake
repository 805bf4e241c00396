# Imported targets of the Debian libraries the client uses. Included once at the top so
# that every folder can link what it needs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-base-1.0
  gstreamer-rtp-1.0 gstreamer-sdp-1.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(Boost 1.74 REQUIRED COMPONENTS system)
# libzeep's own package file asks for Boost components the client does not use; link it directly.
find_library(ZEEP_LIBRARY NAMES zeep REQUIRED)
add_library(zeep::zeep UNKNOWN IMPORTED)
set_target_properties(zeep::zeep PROPERTIES IMPORTED_LOCATION "${ZEEP_LIBRARY}")
