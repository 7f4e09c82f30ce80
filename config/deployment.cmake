# Deployment values compiled into the program. The program reads no configuration file.
set(QUENMAR_PRODUCT_DOMAIN "quenmar.com" CACHE STRING "Product domain (portal_domain, first allowed domain)")
set(QUENMAR_MAKER_DOMAIN "velthar.com" CACHE STRING "Maker's domain (second allowed domain)")
set(QUENMAR_PORTAL_HOST "app.quenmar.com" CACHE STRING "Portal host: health /up and start page /dashboard")
set(QUENMAR_IN_APP_HOSTS "challenges.cloudflare.com;checkout.stripe.com" CACHE STRING "Outside hosts kept in the window (list)")
set(QUENMAR_UPDATE_ENDPOINT "https://updates.quenmar.com/desktop/latest.json" CACHE STRING "Update manifest address")
set(QUENMAR_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public key file (release builds must set it)")
set(QUENMAR_PROBE_TRUST_BUNDLE "" CACHE FILEPATH "PEM bundle compiled in as the probe's trust anchors (empty: the Mozilla root set)")
set(QUENMAR_MOZILLA_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH "Debian's pristine Mozilla roots (ca-certificates), the probe's default anchors")
set(QUENMAR_PACKAGE_KIND "" CACHE STRING "Package kind: empty, deb, rpm or appimage")
set_property(CACHE QUENMAR_PACKAGE_KIND PROPERTY STRINGS "" deb rpm appimage)

if(NOT QUENMAR_PACKAGE_KIND MATCHES "^(|deb|rpm|appimage)$")
  message(FATAL_ERROR "QUENMAR_PACKAGE_KIND must be empty, deb, rpm or appimage (got '${QUENMAR_PACKAGE_KIND}')")
endif()

set(QUENMAR_TEST_PUBKEY_FILE "${CMAKE_SOURCE_DIR}/tests/fixtures/updater/test-only-minisign.pub")
if(QUENMAR_UPDATER_PUBKEY STREQUAL "")
  if(QUENMAR_RELEASE)
    message(FATAL_ERROR "A release build needs the maker's update key: pass -DQUENMAR_UPDATER_PUBKEY=<Base64 of the minisign .pub file>.")
  endif()
  # The test-only key: its secret half signs test packages and never goes into a release build.
  file(READ "${QUENMAR_TEST_PUBKEY_FILE}" _pub)
  execute_process(COMMAND base64 -w0 "${QUENMAR_TEST_PUBKEY_FILE}" OUTPUT_VARIABLE QUENMAR_EFFECTIVE_PUBKEY
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Quenmar: using the TEST-ONLY update key")
else()
  set(QUENMAR_EFFECTIVE_PUBKEY "${QUENMAR_UPDATER_PUBKEY}")
endif()

# The probe's anchors: the given bundle, else the Mozilla roots as the package ships them. Not the
# system bundle: that also holds whatever roots were added on the build machine.
if(QUENMAR_PROBE_TRUST_BUNDLE STREQUAL "")
  file(GLOB QUENMAR_MOZILLA_ROOTS CONFIGURE_DEPENDS "${QUENMAR_MOZILLA_ROOTS_DIR}/*.crt")
  list(SORT QUENMAR_MOZILLA_ROOTS)
  if(NOT QUENMAR_MOZILLA_ROOTS)
    message(FATAL_ERROR "No root certificates in ${QUENMAR_MOZILLA_ROOTS_DIR} (install ca-certificates, or set QUENMAR_PROBE_TRUST_BUNDLE)")
  endif()
  set(QUENMAR_PROBE_ANCHORS "${CMAKE_BINARY_DIR}/probe-trust-anchors.pem")
else()
  if(NOT EXISTS "${QUENMAR_PROBE_TRUST_BUNDLE}")
    message(FATAL_ERROR "QUENMAR_PROBE_TRUST_BUNDLE '${QUENMAR_PROBE_TRUST_BUNDLE}' does not exist")
  endif()
  set(QUENMAR_MOZILLA_ROOTS "")
  set(QUENMAR_PROBE_ANCHORS "${QUENMAR_PROBE_TRUST_BUNDLE}")
endif()

# C++ initialiser for the in-app host list.
set(QUENMAR_IN_APP_HOSTS_INIT "")
foreach(h IN LISTS QUENMAR_IN_APP_HOSTS)
  string(APPEND QUENMAR_IN_APP_HOSTS_INIT "\"${h}\", ")
endforeach()
