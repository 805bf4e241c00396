// OnvifTypesCommon.h
// The shared shape of the ONVIF data types: EmptyType, the answer of every operation
// whose response carries nothing the client uses and the request of every operation
// without parameters.
#pragma once

#include <string>

#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

struct EmptyType {
    std::string mv_Text; // the element's own text; empty in every request the client sends

    template <class Archive>
    void serialize(Archive& r_ar, unsigned)
    {
        r_ar & OwnText(mv_Text);
    }
};

} // namespace ONVIFCommunicationLib
