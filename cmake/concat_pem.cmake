# cmake -DOUT=<file> -DFILES=<a;b;...> -P concat_pem.cmake
# Writes the PEM files one after another, each ending in a line feed.
set(text "")
foreach(f IN LISTS FILES)
  file(READ "${f}" part)
  string(APPEND text "${part}")
  if(NOT part MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
