// DURedEzo_Exception.h
// The exception family of the client: Exception<N> holds its message in a fixed array,
// each concrete class formats its message in its constructor. Also the two forms of the
// assertion check (thrown and logged).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>

namespace DURedEzo_RazirOvEVud {

template <unsigned N>
class Exception : public std::exception
{
public:
    Exception() noexcept { mv_message[0] = '\0'; }
    ~Exception() override = default;
    const char* what() const noexcept override { return mv_message; }

protected:
    // printf into the array; a longer result is cut to N-1 characters.
    void FormatMessage(const char* cp_format, ...) noexcept __attribute__((format(printf, 2, 3)))
    {
        va_list v_args;
        va_start(v_args, cp_format);
        std::vsnprintf(mv_message, N, cp_format, v_args);
        va_end(v_args);
    }
    // Copies a given text unchanged (bounded); a null text gives an empty message.
    void CopyMessage(const char* cp_text) noexcept
    {
        if (cp_text == nullptr) {
            mv_message[0] = '\0';
            return;
        }
        std::snprintf(mv_message, N, "%s", cp_text);
    }

private:
    char mv_message[N];
};

// Internal check failed. Constructing one queues the fault report "errorSoftException".
class AssertFailedException : public Exception<512>
{
public:
    AssertFailedException(const char* cp_file, uint32_t v_line, const char* cp_expression);
};

// Writes the message of a freshly built AssertFailedException at level 6 (the logged form).
void LogAssertFailure(const char* cp_file, const char* cp_func, uint32_t v_line, const char* cp_expression);

class BadExpException : public Exception<256>
{
public:
    explicit BadExpException(const char* cp_text) { FormatMessage("Bad expression (\"%s\")", cp_text); }
};

class IntOverflowException : public Exception<256>
{
public:
    explicit IntOverflowException(const char* cp_text) { FormatMessage("Integer overflows. (\"%s\")", cp_text); }
};

class ServerMethodException : public Exception<256>
{
public:
    explicit ServerMethodException(const char* cp_text) { FormatMessage("Server Comm Error. (%s)", cp_text); }
};

class PathException : public Exception<256>
{
public:
    explicit PathException(const char* cp_text) { FormatMessage("Path Exception (%s)", cp_text); }
};

class PathExceptionReadFile : public PathException
{
public:
    explicit PathExceptionReadFile(const char* cp_text) : PathException(cp_text) {}
};

class PathExceptionWriteFile : public PathException
{
public:
    // v_errno: the system error of the failed call, 0 when none applies (kept so that a
    // caller can tell a full device, ENOSPC, from other failures).
    explicit PathExceptionWriteFile(const char* cp_text, int v_errno = 0) : PathException(cp_text), mv_errno(v_errno) {}
    int GetErrorNumber() const noexcept { return mv_errno; }

private:
    int mv_errno;
};

class DataUploaderException : public Exception<256>
{
public:
    explicit DataUploaderException(const char* cp_text) { FormatMessage("Data Uploader Error. (%s)", cp_text); }
};

class H264MovieException : public Exception<256>
{
public:
    explicit H264MovieException(const char* cp_text) { FormatMessage("H264Movie (%s)", cp_text); }
};

class RecordingMngException : public Exception<256>
{
public:
    explicit RecordingMngException(const char* cp_text) { FormatMessage("RecordingMng (%s)", cp_text); }
};

class EndPointException : public Exception<256>
{
public:
    explicit EndPointException(const char* cp_text) { FormatMessage("Invalid End Point (%s)", cp_text); }
};

class SettingException : public Exception<128>
{
public:
    explicit SettingException(const char* cp_message);
};

class CURLException : public Exception<64>
{
public:
    explicit CURLException(int32_t v_code) : mv_code(v_code)
    {
        FormatMessage("fail in cURL operation. Returned Code = %d", v_code);
    }
    int32_t GetCode() const noexcept { return mv_code; }

private:
    int32_t mv_code;
};

class JSONIndexException : public Exception<64>
{
public:
    JSONIndexException() { CopyMessage("the index is out of range or the name does not exists."); }
};

class ExceptionJsonValueBadType : public Exception<64>
{
public:
    explicit ExceptionJsonValueBadType(const char* cp_name) { FormatMessage("%s", cp_name == nullptr ? "" : cp_name); }
};

// A JSON text that is well formed but holds an escaped NUL (\u0000) in a string or a key:
// refused, since every reader of a text takes it up to its first NUL and would lose the
// rest unnoticed. Bad input, not a fault of the software: no fault report is queued.
class ExceptionJsonTextHoldsNul : public Exception<48>
{
public:
    ExceptionJsonTextHoldsNul() { CopyMessage("A text holds the character U+0000."); }
};

class JSONParseException : public Exception<32>
{
public:
    JSONParseException() { CopyMessage("failed in parsing a JSON data."); }
};

class VAPIXException : public Exception<512>
{
public:
    explicit VAPIXException(const char* cp_text) { CopyMessage(cp_text); }
};


} // namespace DURedEzo_RazirOvEVud

namespace OnvifUtil {
class OnvifCheckFailed : public DURedEzo_RazirOvEVud::Exception<512>
{
public:
    explicit OnvifCheckFailed(const char* cp_text) { FormatMessage("[ONVIF Check Failed] %s", cp_text); }
};
} // namespace OnvifUtil

namespace DURedEzo_Common {
class GwStatusFileException : public DURedEzo_RazirOvEVud::Exception<512>
{
public:
    explicit GwStatusFileException(const char* cp_text) { CopyMessage(cp_text); }
};
} // namespace DURedEzo_Common

// Thrown check: throws AssertFailedException with the condition's text when it is false.
#define DUREDEZO_ASSERT(cond)                                                                  \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            throw ::DURedEzo_RazirOvEVud::AssertFailedException(__FILE__, __LINE__, #cond);    \
        }                                                                                      \
    } while (0)

// Logged check: writes the assertion message at level 6 and goes on.
#define DUREDEZO_ASSERT_LOG(cond)                                                              \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            ::DURedEzo_RazirOvEVud::LogAssertFailure(__FILE__, __func__, __LINE__, #cond);     \
        }                                                                                      \
    } while (0)
