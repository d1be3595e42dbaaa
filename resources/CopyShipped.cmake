# cmake -DSRC=... -DDST=... -P CopyShipped.cmake: copies the shipped files that exist.
file(MAKE_DIRECTORY ${DST})
file(COPY ${SRC}/Languages ${SRC}/Help.html DESTINATION ${DST})
if(EXISTS ${SRC}/complete.wav)
  file(COPY ${SRC}/complete.wav DESTINATION ${DST})
endif()
