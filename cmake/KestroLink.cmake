# cmake -DFROM=<file> -DTO=<path> -P KestroLink.cmake: a hard link at TO to FROM
# (a copy across file systems), replacing what was there. A hard link keeps the
# path the program was started from as its real path, which the camera checks.
get_filename_component(dir "${TO}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${TO}")
file(CREATE_LINK "${FROM}" "${TO}" COPY_ON_ERROR)
