# Sources of the player: target_sources(tvd_media PRIVATE ...)
