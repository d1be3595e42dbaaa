# Sources of the prober and the converter: target_sources(tvd_media PRIVATE ...)
