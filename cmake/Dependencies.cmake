# All dependencies come from Debian 12 packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(RDKAFKA REQUIRED IMPORTED_TARGET rdkafka++ rdkafka)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# HMAC-SHA1 request signing of the configuration-center client.
find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
# Tests and tools only (the fake configuration service, dev-config-server).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
# The admin listener: prometheus-cpp's model and text serializer, served by civetweb.
find_package(prometheus-cpp CONFIG REQUIRED)
find_package(civetweb CONFIG REQUIRED)
find_package(GTest REQUIRED)
if(TM_BENCH)
  find_package(benchmark REQUIRED)
  find_package(spdlog REQUIRED)
endif()
