# The desktop entry: how the desktop starts Quillo and which links it hands to it.
# Quillo takes kestro:// links (invites, relayed sign-ins) and, when the build has
# a Google client ID, Google's redirect scheme for installed apps: the client ID
# reversed, "com.googleusercontent.apps.<ID without its domain>".
#
# Included by the build, and runnable on its own, which the tests use:
#   cmake -DTEMPLATE=<.desktop.in> -DOUTPUT=<file> -DEXEC=<command> [-DGOOGLE_CLIENT_ID=<id>] -P KestroDesktopEntry.cmake

set(KESTRO_GOOGLE_CLIENT_DOMAIN "apps.googleusercontent.com")

# The URL scheme Google redirects an installed app's sign-in to.
function(kestro_google_redirect_scheme out client_id)
  string(REPLACE ".${KESTRO_GOOGLE_CLIENT_DOMAIN}" "" id "${client_id}")
  string(REPLACE "." ";" labels "${KESTRO_GOOGLE_CLIENT_DOMAIN}")
  list(REVERSE labels)
  list(JOIN labels "." reversed)
  set(${out} "${reversed}.${id}" PARENT_SCOPE)
endfunction()

# The entry's MimeType value: kestro:// always, Google's scheme when an ID is set.
function(kestro_desktop_mime_types out google_client_id)
  set(types "x-scheme-handler/kestro;")
  if(google_client_id)
    # A desktop entry line can't carry more than a scheme's own characters.
    if(NOT google_client_id MATCHES "^[A-Za-z0-9.-]+$")
      message(FATAL_ERROR "KESTRO_GOOGLE_CLIENT_ID has characters a Google client ID never has: '${google_client_id}'")
    endif()
    kestro_google_redirect_scheme(scheme "${google_client_id}")
    string(APPEND types "x-scheme-handler/${scheme};")
  endif()
  set(${out} "${types}" PARENT_SCOPE)
endfunction()

# Writes the entry from its template: @KESTRO_DESKTOP_EXEC@ and @KESTRO_DESKTOP_MIME_TYPES@.
function(kestro_desktop_entry template output exec google_client_id)
  kestro_desktop_mime_types(KESTRO_DESKTOP_MIME_TYPES "${google_client_id}")
  set(KESTRO_DESKTOP_EXEC "${exec}")
  configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED TEMPLATE OR NOT DEFINED OUTPUT OR NOT DEFINED EXEC)
    message(FATAL_ERROR "usage: cmake -DTEMPLATE=<in> -DOUTPUT=<out> -DEXEC=<command> [-DGOOGLE_CLIENT_ID=<id>] -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  kestro_desktop_entry("${TEMPLATE}" "${OUTPUT}" "${EXEC}" "${GOOGLE_CLIENT_ID}")
endif()
