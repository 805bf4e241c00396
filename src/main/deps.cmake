target_link_libraries(vantrel_main PUBLIC PkgConfig::GIO PkgConfig::GST PkgConfig::OPENSSL PkgConfig::CURL Boost::system)
