// SoapFault.h
// The SOAP 1.2 fault in a camera's answer (env:Fault in the body: the code, the chain of
// subcodes, the first reason text), what it means for the exchange's result, and a short
// description of it for log lines and fault reports.
//
// ONVIF servers answer every Sender fault with HTTP 400 (SOAP 1.2's binding), refused
// credentials (ter:NotAuthorized) among them, so the status alone cannot tell a wrong
// password from a wrong argument: the fault's subcode does.
//
// No shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ONVIFCommunicationLib {

// The namespace of the ONVIF fault subcodes ("ter").
extern const char* const ONVIF_ERROR_NS;

// A QName given as element text (env:Value): as written, and its two parts. The namespace
// is the one the prefix is bound to where the value stands; empty when it is not declared.
struct SoapFaultName {
    std::string mv_Text;
    std::string mv_Namespace;
    std::string mv_Local;
};

struct SoapFault {
    SoapFaultName mv_Code;                  // env:Code/env:Value
    std::vector<SoapFaultName> mv_Subcodes; // env:Subcode/env:Value, outermost first
    std::string mv_Reason;                  // the first env:Reason/env:Text; may be empty
};

/// Reads the fault of a SOAP 1.2 answer through the safe XML parse (no DTD, bounded
/// nesting). False when the text is not such an answer: not XML, a DOCTYPE, no
/// env:Envelope/env:Body/env:Fault in the SOAP 1.2 namespace, or no env:Code/env:Value.
bool ParseSoapFault(const std::string& cr_text, SoapFault& r_fault);

/// True when a subcode of the fault is NotAuthorized of the ONVIF error namespace; a
/// subcode whose prefix is not declared counts by its local name.
bool IsNotAuthorizedFault(const SoapFault& cr_fault);

/// "env:Receiver ter:Action/ter:MaxNVTProfiles \"reason\"" (no reason part when it is
/// empty): control characters become blanks, and the whole is cut to at most v_max_bytes
/// at a character boundary.
std::string DescribeSoapFault(const SoapFault& cr_fault, size_t v_max_bytes);

/// The description of the fault in the text, or empty when the text holds none.
std::string DescribeSoapFaultText(const std::string& cr_text, size_t v_max_bytes);

/// The OnvifResult of an answer by its HTTP status and body:
///   200 -> ESuccess;
///   401, 403, or any other status whose body is a fault with the subcode NotAuthorized
///       -> EFailureAuth;
///   400 -> EFailureAuth without a readable fault or when the fault names no subcode,
///       EFailure for a fault with another subcode (ter:InvalidArgVal and the like);
///   408, 500, 503 -> EFailure; any other status -> EFailureNoRetry.
int ResultForAnswer(uint16_t v_status, const std::string& cr_body);

} // namespace ONVIFCommunicationLib
