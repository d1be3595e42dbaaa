# Sources of the player: target_sources(tvd_media PRIVATE ...)
target_sources(tvd_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FFPlayer.cpp ${CMAKE_CURRENT_LIST_DIR}/FFPlayer.h
  ${CMAKE_CURRENT_LIST_DIR}/PlayerSound.cpp ${CMAKE_CURRENT_LIST_DIR}/PlayerSound.h)
# The player scales pictures into QImage.
target_link_libraries(tvd_media PUBLIC Qt6::Gui)
