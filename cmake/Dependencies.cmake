# Every library comes from a Debian package that scripts/setup installs.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Boost 1.81 CONFIG REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(X11 REQUIRED)

pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40)

# Static and with its symbols hidden: WebKitGTK loads the system's SQLite, whose functions have the
# same names and no cipher.
find_library(SQLCIPHER_ARCHIVE libsqlcipher.a REQUIRED)
add_library(SQLCipher STATIC IMPORTED)
set_target_properties(SQLCipher PROPERTIES IMPORTED_LOCATION ${SQLCIPHER_ARCHIVE})
target_link_libraries(SQLCipher INTERFACE OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(SQLCipher INTERFACE LINKER:--exclude-libs,libsqlcipher.a)

if(VEMLAR_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
if(VEMLAR_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# The picture pipeline: international domain names, JPEG, text recognition and screen capture.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET pangocairo)
