#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "db/idn.h"
#include "harness/capture.h"

namespace {

// Owns a name handed out by the converters; "<none>" for null.
std::string take(char* name) {
    std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
    return name != nullptr ? std::string(name) : "<none>";
}

const std::string LONG_LABEL = std::string(64, 'a') + ".example";

TEST(Idn, NamesConvertBothWaysAndFailuresLeaveCodeAndText) {
    EXPECT_EQ(take(idn_toascii("b\xC3\xBC" "cher.example")), "xn--bcher-kva.example");
    EXPECT_EQ(take(idn_toascii_safe("M\xC3\xBCNCHEN.de")), "xn--mnchen-3ya.de");
    EXPECT_EQ(take(idn_tounicode("xn--bcher-kva.example")), "b\xC3\xBC" "cher.example");
    EXPECT_EQ(take(idn_toascii("plain.example")), "plain.example");

    idn_last_error = 0;
    EXPECT_EQ(take(idn_toascii(LONG_LABEL.c_str())), "<none>");
    EXPECT_EQ(idn_last_error, 5);
    EXPECT_STREQ(idn_error_text(idn_last_error), "Invalid length");

    EXPECT_STREQ(idn_error_text(0), "Success");
    EXPECT_STREQ(idn_error_text(3), "Contains non-LDH characters");
    EXPECT_STREQ(idn_error_text(201), "Cannot allocate buffer");
    EXPECT_STREQ(idn_error_text(42), "Unknown error");
    EXPECT_STREQ(idn_error_text(-1), "Unknown error");
}

TEST(Idn, SafeConversionFailureIsFatal) {
    Outcome r = captureInChild([] {
        errno = EBADF;  // stale: not part of this failure
        take(idn_toascii_safe(LONG_LABEL.c_str()));
        std::printf("returned");
    });
    const std::string message = "idn_toascii_safe(" + LONG_LABEL + ") failed: Invalid length\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, message);
}

TEST(Idn, UrlKeepsEveryPartAroundTheConvertedHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:pw@b\xC3\xBC" "cher.example:8443/a/b?c=d@e",
         "https://user:pw@xn--bcher-kva.example:8443/a/b?c=d@e"},
        {"ftp://b\xC3\xBC" "cher.example/pub", "ftp://xn--bcher-kva.example/pub"},
        {"host.example.com", "host.example.com"},
        // The scheme in any case; the user part only in the authority.
        {"HTTP://B\xC3\x9C" "CHER.de/x", "HTTP://xn--bcher-kva.de/x"},
        {"http://b\xC3\xBC" "cher.de/?mail=a@b", "http://xn--bcher-kva.de/?mail=a@b"},
        {"Ftp://b\xC3\xBC" "cher.de#x@y", "Ftp://xn--bcher-kva.de#x@y"},
        // An '@' in the query is no user part: the host stays x.de; what is
        // not ASCII outside the host is written as %XX.
        {"http://x.de/?q=a@b\xC3\xBC" "cher.de", "http://x.de/?q=a@b%C3%BC" "cher.de"},
        // The user part runs to the last '@' of the authority: no host
        // before it is taken, and no host is left unconverted.
        {"http://user@xn--:p@b\xC3\xBC" "cher.de/x", "http://user@xn--:p@xn--bcher-kva.de/x"},
        {"http://b\xC3\xBC:\xC3\xBC@b\xC3\xBC.de:81", "http://b%C3%BC:%C3%BC@xn--b-eha.de:81"},
        // An empty user part is one too.
        {"https://@b\xC3\xBC" "cher.de", "https://@xn--bcher-kva.de"},
    };
    for (const auto& c : cases) {
        const char* converted = idn_url_toascii(c.first);
        ASSERT_NE(converted, nullptr) << c.first;
        EXPECT_STREQ(converted, c.second);
    }
}

TEST(Idn, UnusableOrOverlongUrlsWarnAndYieldNone) {
    // "http://xn--bcher-kva.example/" is 29 characters: this one fits the
    // buffer exactly, one more character does not (and is not cut).
    const std::string fits = "http://b\xC3\xBC" "cher.example/" + std::string(4095 - 29, 'p');
    const char* converted = idn_url_toascii(fits.c_str());
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(std::string(converted).size(), 4095u);

    Outcome r = captureInChild([&] {
        for (const std::string& url : {std::string(), "http://" + LONG_LABEL + "/x", fits + "p"}) {
            idn_last_error = 0;
            const char* shown = idn_url_toascii(url.c_str()) ? "converted" : "none";
            std::printf("[%s] code %d\n", shown, idn_last_error);
        }
    });
    EXPECT_EQ(r.status, 0);
    const std::string messages[] = {"regexec() failed: No match\n", "idn_toascii() failed: Invalid length\n",
                                    "idn_url_toascii(): the converted URL is longer than 4095 characters\n"};
    EXPECT_EQ(r.err, messages[0] + messages[1] + messages[2]);
    EXPECT_EQ(r.out,
              messages[0] + "[none] code 0\n" + messages[1] + "[none] code 5\n" + messages[2] + "[none] code 0\n");
}

}  // namespace
