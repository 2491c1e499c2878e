# Run by cpack once a package is made (CPACK_POST_BUILD_SCRIPTS), before it
# is moved into CPACK_PACKAGE_DIRECTORY: writes SHA256SUMS there, a line
# for each of the project's packages as sha256sum writes it, so that
# `sha256sum -c SHA256SUMS` checks them. The Linux and the Windows package
# made into one folder (`cpack -B FOLDER` in each build) are both listed.
set(folder "${CPACK_PACKAGE_DIRECTORY}")
set(hashes "")
set(made "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  file(SHA256 "${package}" hash)
  list(APPEND made "${name}")
  list(APPEND hashes "${name}|${hash}")
endforeach()
# Those of the other builds already there, as they are now.
file(GLOB there RELATIVE "${folder}" "${folder}/${CPACK_PACKAGE_NAME}-*.tar.gz" "${folder}/${CPACK_PACKAGE_NAME}-*.zip")
foreach(name IN LISTS there)
  if(NOT name IN_LIST made)
    file(SHA256 "${folder}/${name}" hash)
    list(APPEND hashes "${name}|${hash}")
  endif()
endforeach()
list(SORT hashes)
set(sums "")
foreach(entry IN LISTS hashes)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
