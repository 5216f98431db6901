# The page: built from frontend/ with Node.js into this build tree (or taken prebuilt from
# VELUCARTA_FRONTEND_DIST, so the sanitizer trees embed the page the optimised tree built),
# then turned into the asset table compiled into velucarta_app. Nothing is written into the
# source tree but frontend/node_modules.
set(frontend_dir ${CMAKE_SOURCE_DIR}/frontend)
set(page_build ${CMAKE_BINARY_DIR}/frontend)

# The build step runs on the build machine only; it is never linked into the product.
add_executable(embed_assets EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/scripts/embed_assets/embed_assets.cpp
  ${CMAKE_SOURCE_DIR}/app/assets/content_type.cpp)
target_compile_options(embed_assets PRIVATE ${VELUCARTA_WARNINGS})
target_link_libraries(embed_assets PRIVATE velucarta_platform PkgConfig::BROTLIENC
                      PkgConfig::BROTLIDEC)

if(VELUCARTA_FRONTEND_DIST)
  set(page_dist ${VELUCARTA_FRONTEND_DIST})
  if(NOT EXISTS ${page_dist}/index.html)
    message(FATAL_ERROR "VELUCARTA_FRONTEND_DIST=${page_dist} holds no built page (index.html)")
  endif()
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${page_dist}/*)
else()
  find_program(VELUCARTA_NODE node)
  find_program(VELUCARTA_NPM npm)
  if(NOT VELUCARTA_NODE OR NOT VELUCARTA_NPM)
    message(FATAL_ERROR "the page is built with Node.js and npm (bash scripts/install-deps), "
                        "or give a built page with -DVELUCARTA_FRONTEND_DIST=<dist folder>")
  endif()
  set(page_dist ${page_build}/dist)
  set(public_dir ${page_build}/public)
  set(npm_stamp ${page_build}/npm-ci.stamp)
  set(notices ${public_dir}/avvisi-terze-parti.txt)

  # A fresh tree (every CI run) installs once; afterwards only a newer lockfile reinstalls.
  add_custom_command(OUTPUT ${npm_stamp}
    COMMAND ${VELUCARTA_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${npm_stamp}
    DEPENDS ${frontend_dir}/package-lock.json ${frontend_dir}/package.json
    WORKING_DIRECTORY ${frontend_dir}
    COMMENT "Installing the page's npm packages"
    VERBATIM)

  file(STRINGS ${CMAKE_SOURCE_DIR}/service/app_version.h version_line REGEX "kAppVersion = \"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" app_version "${version_line}")
  # nlohmann-json and fmt's templates are compiled into the program; the rest is linked from
  # the system and only named.
  add_custom_command(OUTPUT ${notices}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${public_dir}
    COMMAND ${VELUCARTA_NODE} scripts/notices.mjs --out ${notices} --version ${app_version}
            --compiled nlohmann-json3-dev --compiled libfmt-dev
            --system "WebKitGTK (vista web del sistema / the system's web view)" --system GTK --system GLib --system libcurl --system OpenSSL
            --system SQLite --system libsecret --system libproxy --system utf8proc
            --system Brotli --system libnotify --system libdbusmenu
    DEPENDS ${npm_stamp} ${frontend_dir}/scripts/notices.mjs ${frontend_dir}/package-lock.json
            ${CMAKE_SOURCE_DIR}/service/app_version.h
    WORKING_DIRECTORY ${frontend_dir}
    COMMENT "Writing the licence notices"
    VERBATIM)

  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${frontend_dir}/src/*)
  set(page_inputs ${page_build}/dist.stamp)
  add_custom_command(OUTPUT ${page_build}/dist.stamp
    COMMAND ${CMAKE_COMMAND} -E env VELUCARTA_DIST_DIR=${page_dist}
            VELUCARTA_PUBLIC_DIR=${public_dir}
            ${VELUCARTA_NODE} node_modules/vite/bin/vite.js build --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${page_build}/dist.stamp
    DEPENDS ${page_sources} ${frontend_dir}/index.html ${frontend_dir}/vite.config.ts
            ${frontend_dir}/tsconfig.json ${npm_stamp} ${notices}
            ${CMAKE_SOURCE_DIR}/ui_text/it.json ${CMAKE_SOURCE_DIR}/ui_text/en.json
    WORKING_DIRECTORY ${frontend_dir}
    COMMENT "Building the page"
    VERBATIM)
endif()

set(table_dir ${CMAKE_BINARY_DIR}/app/front_end_assets)
add_custom_command(
  OUTPUT ${table_dir}/front_end_assets_table.cpp ${table_dir}/front_end_assets_blobs.S
  COMMAND embed_assets ${page_dist} ${table_dir}
  DEPENDS embed_assets ${page_inputs}
  COMMENT "Compressing the page into the asset table"
  VERBATIM)
target_sources(velucarta_app PRIVATE ${table_dir}/front_end_assets_table.cpp
                                     ${table_dir}/front_end_assets_blobs.S)
target_link_libraries(velucarta_app PUBLIC PkgConfig::BROTLIDEC)
# The native side's command and code tables, written by the application's tests for the page's
# own test to compare with its declarations (frontend/src/bridge/native_tables.test.ts).
set(page_tables ${CMAKE_BINARY_DIR}/page_tables.json)
if(TARGET velucarta_app_tests)
  target_compile_definitions(velucarta_app_tests PRIVATE VELUCARTA_PAGE_DIST="${page_dist}"
                             VELUCARTA_PAGE_TABLES="${page_tables}")
endif()

# The page's own tests: the type check, the unit tests (in Node, the components' under jsdom) and the browser tests in
# Chromium. Only the optimised tree runs them, so a CI run pays for them once.
if(NOT VELUCARTA_FRONTEND_DIST AND NOT VELUCARTA_SANITIZE AND NOT VELUCARTA_TSAN)
  add_test(NAME frontend_typecheck
    COMMAND ${VELUCARTA_NODE} node_modules/typescript/bin/tsc --noEmit -p .
    WORKING_DIRECTORY ${frontend_dir})
  add_test(NAME frontend_unit
    COMMAND ${VELUCARTA_NODE} node_modules/vitest/vitest.mjs run --project unit --project unit-dom
    WORKING_DIRECTORY ${frontend_dir})
  # The page's unit tests compare its tables with the ones this writes.
  add_test(NAME page_tables COMMAND velucarta_app_tests --gtest_filter=PageTables.*)
  set_tests_properties(page_tables PROPERTIES FIXTURES_SETUP page_tables)
  set_tests_properties(frontend_unit PROPERTIES FIXTURES_REQUIRED page_tables
                       ENVIRONMENT "VELUCARTA_PAGE_TABLES=${page_tables}")
  # Prints what reloading on every engine event costs against bare round trips.
  add_test(NAME frontend_measure
    COMMAND ${VELUCARTA_NODE} node_modules/vitest/vitest.mjs run --project measure
    WORKING_DIRECTORY ${frontend_dir})
  add_test(NAME frontend_browser
    COMMAND ${VELUCARTA_NODE} node_modules/vitest/vitest.mjs run --project browser
    WORKING_DIRECTORY ${frontend_dir})
  set_tests_properties(frontend_browser PROPERTIES ENVIRONMENT
                       "VELUCARTA_PAGE_HOST=$<TARGET_FILE:page_host>")
  set_tests_properties(frontend_typecheck frontend_unit frontend_measure frontend_browser PROPERTIES
                       LABELS frontend)
  # The browser and unit suites are the longest tests of the tree: started first, they run
  # beside the rest instead of after it.
  set_tests_properties(frontend_browser PROPERTIES COST 400)
  set_tests_properties(frontend_unit PROPERTIES COST 120)
  # One sign-in of the page over the real application, whose keychain needs a keyring of its own.
  add_test(NAME frontend_bridge
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/with-keyring
            ${VELUCARTA_NODE} node_modules/vitest/vitest.mjs run --project bridge
    WORKING_DIRECTORY ${frontend_dir})
  set_tests_properties(frontend_bridge PROPERTIES
                       ENVIRONMENT "VELUCARTA_PAGE_HOST=$<TARGET_FILE:page_host>"
                       LABELS "frontend;e2e" COST 60)
endif()
