target_link_libraries(vantrel_common PUBLIC PkgConfig::CURL PkgConfig::OPENSSL PkgConfig::GST PkgConfig::GIO)
