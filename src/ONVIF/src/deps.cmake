target_link_libraries(vantrel_onvif PUBLIC zeep::zeep PkgConfig::CRYPTOPP PkgConfig::OPENSSL Boost::system)
