# Run at build time (cmake -P): makes sure the pinned icon-set package is at hand and unpacked.
#
# Inputs: PACKAGE (npm name), VERSION, SHA256 (of the package file), CACHE_DIR (where the package file is
# kept, so that a second build needs no network), DEST_DIR (where it is unpacked), STAMP (written last).
# A package file whose hash is not the pinned one is deleted and never unpacked.
foreach(var PACKAGE VERSION SHA256 CACHE_DIR DEST_DIR STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "fetch_icon_package.cmake: ${var} is not set")
  endif()
endforeach()

set(tarball "${CACHE_DIR}/${PACKAGE}-${VERSION}.tgz")

function(hash_matches result)
  set(${result} FALSE PARENT_SCOPE)
  if(EXISTS "${tarball}")
    file(SHA256 "${tarball}" actual)
    if(actual STREQUAL SHA256)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

hash_matches(ok)
if(NOT ok)
  file(REMOVE "${tarball}")
  find_program(NPM npm)
  if(NOT NPM)
    message(FATAL_ERROR
      "The icons are made from the npm package ${PACKAGE}@${VERSION}, and npm was not found.\n"
      "Run scripts/setup, or put ${PACKAGE}-${VERSION}.tgz into ${CACHE_DIR}.")
  endif()
  file(MAKE_DIRECTORY "${CACHE_DIR}")
  message(STATUS "Fetching ${PACKAGE}@${VERSION} with npm pack")
  execute_process(
    COMMAND "${NPM}" pack "${PACKAGE}@${VERSION}" --pack-destination "${CACHE_DIR}" --loglevel=error
    RESULT_VARIABLE npm_result
    OUTPUT_VARIABLE npm_output
    ERROR_VARIABLE npm_error)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR
      "npm pack ${PACKAGE}@${VERSION} failed (${npm_result}); the icons cannot be made without it.\n"
      "${npm_error}\n"
      "Check the connection to the npm registry, or put ${PACKAGE}-${VERSION}.tgz into ${CACHE_DIR}.")
  endif()
  hash_matches(ok)
  if(NOT ok)
    file(REMOVE "${tarball}")
    message(FATAL_ERROR
      "${PACKAGE}-${VERSION}.tgz from the npm registry does not have the pinned SHA-256 ${SHA256}; "
      "it was deleted and not used.")
  endif()
endif()

file(REMOVE_RECURSE "${DEST_DIR}")
file(MAKE_DIRECTORY "${DEST_DIR}")
file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${DEST_DIR}"
     PATTERNS "package/img/google/64/*" "package/LICENSE" "package/package.json")
if(NOT EXISTS "${DEST_DIR}/package/img/google/64/1f4b0.png")
  message(FATAL_ERROR "${tarball} does not hold the expected images (package/img/google/64)")
endif()
file(TOUCH "${STAMP}")
