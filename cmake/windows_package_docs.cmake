# Run as the Windows zip is made (install(SCRIPT)): writes README.txt for a
# Windows user, the CHANGELOG as CHANGELOG.txt and the manual as
# cobjscan.html and cobjscan.txt, rendered by mandoc from the man page
# with its Windows spellings (the register "windows" set to 1), into the
# package's folder; text in CR LF. COBJSCAN_SOURCE_DIR, COBJSCAN_BINARY_DIR
# and COBJSCAN_VERSION are set before it runs.
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(source_page "${COBJSCAN_SOURCE_DIR}/docs/cobjscan.1")
file(READ "${source_page}" roff)
string(REGEX REPLACE "\n\\.nr windows 0\n" "\n.nr windows 1\n" windows_roff "${roff}")
if(windows_roff STREQUAL roff)
  message(FATAL_ERROR "${source_page} has no line \".nr windows 0\" to set for the Windows manual")
endif()
set(page "${COBJSCAN_BINARY_DIR}/generated/cobjscan.windows.1")
file(WRITE "${page}" "${windows_roff}")

function(write_crlf path text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

file(READ "${COBJSCAN_SOURCE_DIR}/docs/README.windows.txt" readme)
string(REPLACE "@VERSION@" "${COBJSCAN_VERSION}" readme "${readme}")
write_crlf("${folder}/README.txt" "${readme}")
file(READ "${COBJSCAN_SOURCE_DIR}/CHANGELOG.md" changes)
write_crlf("${folder}/CHANGELOG.txt" "${changes}")

find_program(COBJSCAN_MANDOC mandoc)
if(NOT COBJSCAN_MANDOC)
  message(FATAL_ERROR "The Windows zip needs mandoc to render the manual (Debian: apt-get install mandoc).")
endif()
execute_process(COMMAND "${COBJSCAN_MANDOC}" -Thtml "${page}" OUTPUT_FILE "${folder}/cobjscan.html"
  RESULT_VARIABLE status)
execute_process(COMMAND "${COBJSCAN_MANDOC}" -Tascii "${page}" OUTPUT_VARIABLE text RESULT_VARIABLE text_status)
if(status OR text_status)
  message(FATAL_ERROR "mandoc could not render ${page}")
endif()
# Bold and underline come as overstrikes (a byte, a backspace, a byte).
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" text "${text}")
write_crlf("${folder}/cobjscan.txt" "${text}")
