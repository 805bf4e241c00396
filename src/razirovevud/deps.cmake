target_link_libraries(vantrel_razirovevud PUBLIC PkgConfig::JSONC PkgConfig::OPENSSL Boost::system)
