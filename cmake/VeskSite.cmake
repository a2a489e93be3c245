# The service's addresses built into the client: -DVESK_DISCOVERY_URLS="URL1 URL2" and
# -DVESK_SITE_HOST=HOST. Without them the placeholders stay, which never resolve; at run time
# VESK_DISCOVERY_URLS still overrides the discovery URLs.
#
# vesk_check_site(urls host) checks both values and sets VESK_SITE_DISCOVERY1,
# VESK_SITE_DISCOVERY2 and VESK_SITE_HOST_CHECKED in the caller's scope; a value of the wrong
# form stops the configuration with a message saying what is expected. The values end up in a
# C++ string literal, so only the characters of a URL without quotes or backslashes are taken.
#
# vesk_check_cert(file alone) checks -DVESK_SERVICE_CERT: one PEM X.509 certificate that parses
# and no PEM private key, and writes the certificate alone to the file "alone", which is what the
# build copies and installs (readable by all, on every workstation): whatever else the given file
# holds, a key in another form or any text, never leaves it. A file holding more than the
# certificate (other than the same certificate written with other line ends or wrapping) is said
# in a warning.
#
# vesk_check_revision(value) checks -DVESK_SITE_REVISION: empty (no site revision) or a positive
# decimal number without leading zero, which scripts/package.sh appends to the package's version
# as +siteN, after the release's +debV.

set(VESK_PLACEHOLDER_DISCOVERY_URLS
    "https://decouverte1.vesk.invalid/getvesk2.php https://decouverte2.vesk.invalid/getvesk2.php")
set(VESK_PLACEHOLDER_SITE_HOST "www.vesk.invalid")

# A host name (labels of letters, digits and inner hyphens) or an IPv4 address, and a port.
set(_vesk_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_vesk_host "${_vesk_label}(\\.${_vesk_label})*(:[0-9]+)?")
# After the host: a path and query of URL characters.
set(_vesk_rest "(/[-A-Za-z0-9._~:/?#@!$&'()*+,;=%]*)?")

function(vesk_check_site urls host)
  set(valid FALSE)
  if(urls MATCHES "^([^ ]+) ([^ ]+)$")
    set(first "${CMAKE_MATCH_1}")
    set(second "${CMAKE_MATCH_2}")
    # One URL at a time: CMake's expressions hold at most nine groups.
    if(first MATCHES "^https://${_vesk_host}${_vesk_rest}$" AND
       second MATCHES "^https://${_vesk_host}${_vesk_rest}$")
      set(valid TRUE)
    endif()
  endif()
  if(valid AND first STREQUAL second)
    message(FATAL_ERROR
      "VESK_DISCOVERY_URLS=\"${urls}\": the same URL twice; expected the service's two "
      "different discovery URLs, the second being tried when the first fails")
  endif()
  if(valid)
    _vesk_check_port(VESK_DISCOVERY_URLS "${urls}" "${first}")
    _vesk_check_port(VESK_DISCOVERY_URLS "${urls}" "${second}")
  endif()
  if(NOT valid)
    message(FATAL_ERROR
      "VESK_DISCOVERY_URLS=\"${urls}\": expected the two discovery URLs separated by one blank, "
      "each https://HOST[:PORT]/PATH, for example "
      "\"https://decouverte1.example.org/getvesk2.php https://decouverte2.example.org/getvesk2.php\"")
  endif()
  if(NOT host MATCHES "^${_vesk_host}$")
    message(FATAL_ERROR
      "VESK_SITE_HOST=\"${host}\": expected a host name, with a port if needed, for example "
      "www.example.org (no scheme, no path)")
  endif()
  _vesk_check_port(VESK_SITE_HOST "${host}" "https://${host}")
  set(VESK_SITE_DISCOVERY1 "${first}" PARENT_SCOPE)
  set(VESK_SITE_DISCOVERY2 "${second}" PARENT_SCOPE)
  set(VESK_SITE_HOST_CHECKED "${host}" PARENT_SCOPE)
endfunction()

# A port, when the URL has one, from 1 to 65535.
function(_vesk_check_port option value url)
  if(url MATCHES "^https://[^/:?#]+:([0-9]+)")
    set(port "${CMAKE_MATCH_1}")
    string(LENGTH "${port}" digits)
    if(digits GREATER 5 OR port LESS 1 OR port GREATER 65535)
      message(FATAL_ERROR
        "${option}=\"${value}\": port ${port} is out of range; expected a port from 1 to 65535")
    endif()
  endif()
endfunction()

function(vesk_check_cert file alone)
  set(option "VESK_SERVICE_CERT=\"${file}\"")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${option}: no such file; expected the service's certificate, a PEM file")
  endif()
  # The PEM armour lines alone: anything else in the file, binary included, is left unread.
  file(STRINGS "${file}" armour REGEX "^-----(BEGIN|END) [^-]*-----")
  if(armour MATCHES "PRIVATE KEY-----")
    message(FATAL_ERROR
      "${option}: the file holds a private key; expected the service's certificate alone (the "
      "file is installed readable by all on every workstation)")
  endif()
  list(FILTER armour INCLUDE REGEX "^-----BEGIN ")
  list(TRANSFORM armour STRIP)
  if(NOT armour STREQUAL "-----BEGIN CERTIFICATE-----")
    list(LENGTH armour count)
    message(FATAL_ERROR
      "${option}: ${count} PEM blocks (${armour}); expected one PEM X.509 certificate, "
      "-----BEGIN CERTIFICATE----- ... -----END CERTIFICATE-----")
  endif()
  find_program(VESK_OPENSSL openssl)
  if(NOT VESK_OPENSSL)
    message(FATAL_ERROR "${option}: openssl is needed to check the certificate (make deps)")
  endif()
  # openssl writes the certificate it read, and nothing of what surrounds it.
  execute_process(COMMAND "${VESK_OPENSSL}" x509 -in "${file}" -out "${alone}"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    file(REMOVE "${alone}")
    string(REGEX REPLACE "\n.*" "" why "${why}")
    message(FATAL_ERROR
      "${option}: the certificate does not parse as X.509 (openssl: ${why}); expected the "
      "service's certificate, a PEM file")
  endif()
  # The file against the certificate openssl wrote, blanks and line ends left out: the same
  # certificate with CRLF line ends or another wrapping holds nothing more.
  _vesk_printable("${file}" given)
  _vesk_printable("${alone}" taken)
  if(NOT given STREQUAL taken)
    message(WARNING
      "${option}: the file holds more than the certificate; only the certificate is installed "
      "(${alone})")
  endif()
endfunction()

# The bytes of a file but blanks, tabs and line ends, in hexadecimal; a file much larger than a
# certificate is taken whole.
function(_vesk_printable file out)
  file(READ "${file}" bytes HEX)
  string(LENGTH "${bytes}" size)
  if(size LESS 65536)
    string(REGEX MATCHALL "[0-9a-f][0-9a-f]" pairs "${bytes}")
    list(FILTER pairs EXCLUDE REGEX "^(20|09|0d|0a)$")
    list(JOIN pairs "" bytes)
  endif()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

function(vesk_check_revision value)
  if(NOT value STREQUAL "" AND NOT value MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR
      "VESK_SITE_REVISION=\"${value}\": expected the site's own revision of the package, a "
      "positive whole number without leading zero (1, 2, ...), or nothing for none")
  endif()
endfunction()

# vesk_check_contact(value) checks -DVESK_SITE_CONTACT: empty, or "Name <address>" as Debian's
# Maintainer field takes it, with a mail address that can receive mail (not .invalid).
function(vesk_check_contact value)
  if(NOT value STREQUAL "" AND (NOT value MATCHES "^[^<>,\n]*[^<>, \n] <[^<>@ \n]+@[^<>@ \n]+\\.[^<>@ \n]+>$"
                                OR value MATCHES "\\.invalid>$"))
    message(FATAL_ERROR
      "VESK_SITE_CONTACT=\"${value}\": expected the site's contact for the package, "
      "\"Name <address>\" (e.g. \"Service informatique <informatique@hopital.example>\"), "
      "with an address that receives mail")
  endif()
endfunction()
