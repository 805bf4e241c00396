// test_url_text.cpp
// The form check of service addresses, their form in log lines and the query masking of
// free text lines.
#include "DURedEzo_UrlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace DURedEzo_RazirOvEVud;

bool Accepted(const std::string& cr_url, size_t v_max = 4096)
{
    return IsAcceptedImageUrl(cr_url.data(), cr_url.size(), v_max);
}

TEST(UrlText, ImageAddressForms)
{
    const std::string v_host = "https://images.example.net/";
    struct Case {
        std::string url;
        bool accepted;
        const char* why;
    } v_cases[] = {
        {v_host + "app/2.1.0/image.bin?sv=2021-08-06&sig=ab%2Bcd%3D", true, "a pre-signed address"},
        {"https://127.0.0.1:8443/a_b/c~d/(e)/f#g+h-i$j", true, "every allowed sign"},
        {"http://images.example.net/image.bin", false, "plain http is refused"},
        {"HTTPS://images.example.net/image.bin", false, "the scheme in lower case only"},
        {"file:///etc/passwd", false, "another scheme"},
        {"https://", false, "nothing after the scheme"},
        {"", false, "empty"},
        {v_host + "a,b", false, "a comma"},
        {v_host + "a b", false, "a blank"},
        {"https://user@images.example.net/", false, "an at sign"},
        {v_host + "a\"b", false, "a quote"},
        {v_host + "a;touch /tmp/x", false, "a semicolon"},
        {v_host + "a\nb", false, "a line feed"},
        {v_host + std::string(4096 - v_host.size(), 'a'), true, "4,096 characters"},
        {v_host + std::string(4097 - v_host.size(), 'a'), false, "4,097 characters"},
        {v_host + std::string(20000, 'a'), false, "20,000 characters"},
        {std::string("https://a\0b", 11), false, "a NUL byte"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.accepted, Accepted(cr_case.url));
    }
}

TEST(UrlText, LongAddressesAreCheckedWithoutRecursion)
{
    // Far beyond what a recursive matcher survives on a thread's stack; the limit raised
    // so that every character is looked at.
    const std::string v_long = "https://images.example.net/" + std::string(4000000, 'a');
    EXPECT_TRUE(Accepted(v_long, v_long.size()));
    EXPECT_FALSE(Accepted(v_long + ",", v_long.size() + 1));
}

// What a log line shows of an address: scheme, host and path, whatever the spelling.
TEST(UrlText, AddressesAreShownByTheirSchemeHostAndPath)
{
    struct Case {
        std::string url;
        const char* shown;
        const char* why;
    } v_cases[] = {
        {"https://store.example.net/c/log.txt?sv=1&sig=SECRET", "https://store.example.net/c/log.txt", "a query"},
        {"https://store.example.net/c?x=\"SECRET", "https://store.example.net/c", "a quote in the query"},
        {"https://store.example.net/c?x=a SECRET", ADDRESS_NOT_SHOWN, "a blank: not an address"},
        {"https://user:SECRET@store.example.net/c", "https://store.example.net/c", "a password in the user part"},
        {"https://us%40er:p%3ASECRET@store.example.net/c", "https://store.example.net/c", "a percent-encoded user part"},
        {"https://store.example.net/c?sig%3DSECRET#SECRET", "https://store.example.net/c", "percent-encoded query, fragment"},
        {"https://store.example.net:8443/c", "https://store.example.net/c", "no port"},
        {"https://[::1]:8443/c?SECRET", "https://[::1]/c", "an IPv6 host"},
        {"https://store.example.net:99999/c?SECRET", ADDRESS_NOT_SHOWN, "a port out of range"},
        {"store.example.net/c?SECRET", ADDRESS_NOT_SHOWN, "no scheme"},
        {"https://store.exa\nmple.net/c?SECRET", ADDRESS_NOT_SHOWN, "a line feed"},
        {std::string("https://s.example/c\0?SECRET", 27), ADDRESS_NOT_SHOWN, "a NUL byte"},
        {"", ADDRESS_NOT_SHOWN, "empty"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.shown, AddressForLog(cr_case.url));
    }
}

TEST(UrlText, QueriesAreMasked)
{
    struct Case {
        const char* text;
        const char* masked;
    } v_cases[] = {
        {"https://store.example.net/c/log.txt?sv=1&sig=SECRET", "https://store.example.net/c/log.txt?***"},
        {"url : https://a/b?sig=SECRET and more", "url : https://a/b?*** and more"},
        {"GET /b?x=\"SECRET'<SECRET> HTTP/1.1", "GET /b?*** HTTP/1.1"},
        {"Issue another request to this URL: 'https://a/b?sig=SECRET'", "Issue another request to this URL: 'https://a/b?***"},
        {"<Location>https://a/b?sig=SECRET</Location>", "<Location>https://a/b?***"},
        {"two: https://a/?x=1 https://b/?y=2\nhttps://c/?z=3", "two: https://a/?*** https://b/?***\nhttps://c/?***"},
        {"no address here", "no address here"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.text);
        EXPECT_EQ(cr_case.masked, MaskAddressQueries(cr_case.text));
    }
}

TEST(UrlText, UserPartsAreMasked)
{
    struct Case {
        const char* text;
        const char* masked;
        const char* why;
    } v_cases[] = {
        {"to 'https://TOKEN@a.example/x'", "to 'https://***@a.example/x'", "a user without a password"},
        {"https://u:p@a.example:8443/x", "https://***@a.example:8443/x", "user, password and port"},
        {"https://u@x:p@a.example?q", "https://***@a.example?q", "an unescaped '@' in the password: the last one"},
        {"'https://u:p@a.example'", "'https://***@a.example'", "the address ends at the quote"},
        {"https://a.example/x@y https://b.example/z", "https://a.example/x@y https://b.example/z",
         "an '@' in the path is no user part"},
        {"https://a.example?x=u@y", "https://a.example?x=u@y", "nor one in the query"},
        {"a https://u1@a.example b http://u2:p@b.example", "a https://***@a.example b http://***@b.example",
         "two addresses"},
        {"https://us%40er@a.example", "https://***@a.example", "an escaped '@' inside the user part"},
        {"no address u@a.example", "no address u@a.example", "no scheme, no address"},
        {"https://", "https://", "nothing after the scheme"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.masked, MaskAddressUserParts(cr_case.text));
    }
}

} // namespace
