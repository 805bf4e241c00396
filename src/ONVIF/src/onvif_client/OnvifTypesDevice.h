// OnvifTypesDevice.h
// Device service: device information, network interfaces and capabilities. Read only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

// Receives the camera's answers about its identity, its network interfaces and the addresses of
// its services. An archive fills each answer struct through serialize, going down through nested
// structs until it reaches text values. Identity fields are optional, so a value the camera left
// out can be told from an empty one, whereas service addresses are plain strings that start empty.
struct GetDeviceInformationResponseDt {
    std::optional<std::string> mv_Manufacturer; // compared with "AXIS" exactly; not trimmed
    std::optional<std::string> mv_Model;
    std::optional<std::string> mv_FirmwareVersion;
    std::optional<std::string> mv_SerialNumber;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Manufacturer", mv_Manufacturer) & Elem("Model", mv_Model) &
            Elem("FirmwareVersion", mv_FirmwareVersion) & Elem("SerialNumber", mv_SerialNumber);
    }
};

struct NetworkInterfaceInfoDt {
    std::optional<std::string> mv_Name;
    std::optional<std::string> mv_HwAddress;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Name", mv_Name) & Elem("HwAddress", mv_HwAddress);
    }
};

// A box that only mirrors the XML nesting: the name and hardware address sit one level down,
// inside Info.
struct NetworkInterfacesDt {
    NetworkInterfaceInfoDt mv_Info;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Info", mv_Info);
    }
};

// The element repeats once per interface, so a camera with two interfaces gives two entries; check
// for an empty list before taking the first.
struct GetNetworkInterfacesResponseDt {
    std::vector<NetworkInterfacesDt> mv_NetworkInterfaces;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("NetworkInterfaces", mv_NetworkInterfaces);
    }
};

// The five capability records share one shape: the service address.
struct ServiceAddressCapability {
    std::string mv_XAddr;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("XAddr", mv_XAddr);
    }
};
// These types add no members and inherit serialize, so a change to the base reaches all five.
// Being distinct types, one service's record cannot be assigned to another's by mistake.
struct DeviceCapability : ServiceAddressCapability {};
struct EventsCapability : ServiceAddressCapability {};
struct ImagingCapability : ServiceAddressCapability {};
struct MediaCapability : ServiceAddressCapability {};
struct PTZCapabilityDt : ServiceAddressCapability {};

// No record is optional, so a service the camera does not report cannot be told from one with an
// empty address. Check mv_XAddr before calling a service.
struct CapabilitiesDt {
    DeviceCapability mv_Device;
    EventsCapability mv_Events;
    ImagingCapability mv_Imaging;
    MediaCapability mv_Media;
    PTZCapabilityDt mv_PTZ;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Device", mv_Device) & Elem("Events", mv_Events) & Elem("Imaging", mv_Imaging) &
            Elem("Media", mv_Media) & Elem("PTZ", mv_PTZ);
    }
};

struct GetCapabilitiesResponseDt {
    CapabilitiesDt mv_Capabilities;
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Elem("Capabilities", mv_Capabilities);
    }
};

} // namespace ONVIFCommunicationLib
