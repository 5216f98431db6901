# Third-party libraries, all from Debian packages (scripts/install-deps installs them).
# Imported targets are system includes, so their headers never trip our warnings.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
if(VELUCARTA_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
