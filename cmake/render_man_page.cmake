# Renders a man page as plain UTF-8 text with CR LF line ends, for the Windows package:
# cmake -DGROFF=... -DMAN_PAGE=doc/kalmur.1 -DTEXT=kalmur.txt -P render_man_page.cmake
# (and doc/kalmur.de.1 as kalmur.de.txt).
execute_process(
  COMMAND "${GROFF}" -man -Tutf8 -P-cbou -rHY=0 "${MAN_PAGE}"
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${MAN_PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TEXT}" "${text}")
