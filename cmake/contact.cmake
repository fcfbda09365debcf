# Where users of a build get the source and report a security problem: set
# by whoever publishes the build, printed by the checker and written in the
# zip's pages, so it must be one line of printable text, short enough for a
# console line.
set(DBLBRIDGE_CONTACT_MOST_BYTES 200)

# Sets `error` to why `value` cannot be the contact, or to "" when it can.
function(dblbridge_contact_error value error)
  string(LENGTH "${value}" bytes)
  if(bytes EQUAL 0)
    set(${error} "it is empty" PARENT_SCOPE)
    return()
  endif()
  if(bytes GREATER DBLBRIDGE_CONTACT_MOST_BYTES)
    set(${error} "it has ${bytes} bytes, more than ${DBLBRIDGE_CONTACT_MOST_BYTES}" PARENT_SCOPE)
    return()
  endif()
  foreach(code RANGE 1 31)
    string(ASCII ${code} control)
    string(FIND "${value}" "${control}" at)
    if(at GREATER_EQUAL 0)
      set(${error} "it holds the control character ${code} at byte ${at}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(ASCII 127 delete)
  string(FIND "${value}" "${delete}" at)
  if(at GREATER_EQUAL 0)
    set(${error} "it holds the control character 127 at byte ${at}" PARENT_SCOPE)
    return()
  endif()
  set(${error} "" PARENT_SCOPE)
endfunction()
