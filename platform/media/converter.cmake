# Sources of the prober and the converter: target_sources(tvd_media PRIVATE ...)
target_sources(tvd_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MediaTypes.h
  ${CMAKE_CURRENT_LIST_DIR}/MediaInput.cpp ${CMAKE_CURRENT_LIST_DIR}/MediaInput.h
  ${CMAKE_CURRENT_LIST_DIR}/AVProbe.cpp ${CMAKE_CURRENT_LIST_DIR}/AVProbe.h
  ${CMAKE_CURRENT_LIST_DIR}/Transcoder.cpp ${CMAKE_CURRENT_LIST_DIR}/Transcoder.h
  ${CMAKE_CURRENT_LIST_DIR}/FFmpegVCL.cpp ${CMAKE_CURRENT_LIST_DIR}/FFmpegVCL.h)
