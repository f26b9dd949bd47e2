# cmake -DMANIFEST=FILE -P Uninstall.cmake: removes every file the last install wrote (the install
# manifest names them, with DESTDIR applied as at install time), then the folders of brolt's own
# that are left empty.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run make install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(destdir "$ENV{DESTDIR}")
foreach(file IN LISTS files)
  set(path "${destdir}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  # Only the folder named after brolt itself is removed, and only when empty.
  get_filename_component(dir_name "${dir}" NAME)
  if(dir_name STREQUAL "brolt" AND IS_DIRECTORY "${dir}")
    file(GLOB left "${dir}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
