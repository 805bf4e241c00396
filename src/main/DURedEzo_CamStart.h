// DURedEzo_CamStart.h
// What the camera start (MainEventThread::StartCamDriver, DURedEzo_CamStart.cpp) reads of
// the camera besides the device information: its MAC address over ONVIF, in the form the
// service takes (upper case, pairs joined by a separator), the text of a failed ONVIF
// set-up, and the judgement of one that came without any answer of the camera.
//
// No shared state; any thread.
#pragma once

#include <string>

#include "DURedEzo_String.h"
#include "IOnvifHandler.h"

namespace DURedEzo_RazirOvEVud {

/// The MAC address text in the service's form: a text of exactly 12 characters is cut
/// into six pairs joined by v_separator; any other text keeps its characters with every
/// ':' and '-' replaced by v_separator; lower-case letters become upper case. Throws
/// OnvifUtil::OnvifCheckFailed for an empty text, and for a text that has neither 12
/// characters nor a separator (no MAC address the service could take).
FixedString FormatMacAddress(const std::string& cr_text, char v_separator);

/// The HwAddress of the camera's first network interface, formatted as above. Throws
/// OnvifUtil::OnvifCheckFailed when the query fails, lists nothing or has no address.
FixedString GetMacAddressFromONVIF(ONVIFCommunicationLib::IOnvifHandler* p_handler, char v_separator);

/// The text of the exception that a failed ONVIF initialisation raises: "InitOnvif() has
/// failed." and, when the last error text is the camera's SOAP fault, its code, subcodes
/// and reason ("... The camera answered with the fault env:Receiver
/// ter:Action/ter:MaxNVTProfiles "..."."), so the line of the failed start names it.
std::string InitFailureText(const std::string& cr_last_error);

/// True when the last error text of a failed ONVIF operation says that no HTTP answer
/// came (no sender, or the transport failed: refused, unreachable, timed out): the
/// camera is unreachable, not refusing.
bool IsNoAnswerError(const std::string& cr_last_error);

} // namespace DURedEzo_RazirOvEVud
