# The service's addresses built into the client: -DVESK_DISCOVERY_URLS="URL1 URL2" and
# -DVESK_SITE_HOST=HOST. Without them the placeholders stay, which never resolve; at run time
# VESK_DISCOVERY_URLS still overrides the discovery URLs.
#
# vesk_check_site(urls host) checks both values and sets VESK_SITE_DISCOVERY1,
# VESK_SITE_DISCOVERY2 and VESK_SITE_HOST_CHECKED in the caller's scope; a value of the wrong
# form stops the configuration with a message saying what is expected. The values end up in a
# C++ string literal, so only the characters of a URL without quotes or backslashes are taken.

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
  set(VESK_SITE_DISCOVERY1 "${first}" PARENT_SCOPE)
  set(VESK_SITE_DISCOVERY2 "${second}" PARENT_SCOPE)
  set(VESK_SITE_HOST_CHECKED "${host}" PARENT_SCOPE)
endfunction()
