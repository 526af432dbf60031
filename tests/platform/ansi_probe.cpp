// Prints, one line per case, what MultiByteToWideChar(CP_ACP, 0, ...) makes
// of byte strings under the system's ANSI code page: every byte alone, every
// byte followed by every other, three like bytes in a row, counted strings of
// one and two bytes, and calls with bad arguments. Each case shows the size
// query, the conversion into a buffer of exactly that size and into one unit
// less, with each call's result, last error and the units written.
//
// Built for Windows it calls the kernel (under Wine here), and its output is
// the truth that scripts/code_page_table.py turns into the emulation's tables.
// Built on Linux it calls platform/emulation.cpp, under the code page given
// on its command line, so that the two outputs can be compared line by line.
//
// usage: zelpine_ansi_probe            (Windows: the system's code page)
//        zelpine_ansi_probe CODEPAGE   (Linux: 1252 or 932)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/emulation_control.h"
#endif

namespace {

// Set before each call, so that a call which leaves the last error alone shows.
constexpr DWORD kUntouchedError = 0x5A5A;
// What a buffer holds before a call, so that units left unwritten show.
constexpr unsigned kUnwritten = 0xFFFF;

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// One call: its result and last error, and the buffer's units after it.
std::string Call(const char *source, int count, WCHAR *buffer, int capacity)
{
    for (int i = 0; i < capacity; ++i)
        buffer[i] = static_cast<WCHAR>(kUnwritten);
    SetLastError(kUntouchedError);
    const int result = MultiByteToWideChar(CP_ACP, 0, source, count, buffer, capacity);
    const DWORD error = GetLastError();
    std::string text = std::to_string(result) + "/" + (error == kUntouchedError ? "-" : std::to_string(error));
    for (int i = 0; i < capacity; ++i)
        text += " " + Hex(static_cast<unsigned>(buffer[i]), 4);
    return text;
}

// count -1: the bytes and a NUL. A count: the bytes, then a trail byte and a
// NUL that a conversion which keeps to its count never reaches.
void Case(const std::vector<unsigned char> &bytes, int count)
{
    std::string source(bytes.begin(), bytes.end());
    if (count >= 0)
        source += '\x40';
    std::string line = std::to_string(count) + " ";
    for (unsigned char byte : bytes)
        line += Hex(byte, 2);
    WCHAR none[1];
    SetLastError(kUntouchedError);
    const int size = MultiByteToWideChar(CP_ACP, 0, source.c_str(), count, nullptr, 0);
    const DWORD error = GetLastError();
    line += ": size " + std::to_string(size) + "/" + (error == kUntouchedError ? "-" : std::to_string(error));
    line += "; query " + Call(source.c_str(), count, none, 0);
    if (size > 0) {
        std::vector<WCHAR> buffer(static_cast<size_t>(size));
        line += "; exact " + Call(source.c_str(), count, buffer.data(), size);
        line += "; short " + Call(source.c_str(), count, buffer.data(), size - 1);
    }
    std::printf("%s\n", line.c_str());
}

// Calls a careful caller never makes, and the answers the emulation copies.
void BadArguments()
{
    WCHAR buffer[4];
    std::printf("no bytes: %s\n", Call("ab", 0, buffer, 4).c_str());
    std::printf("no source: %s\n", Call(nullptr, -1, buffer, 4).c_str());
    SetLastError(kUntouchedError);
    const int result = MultiByteToWideChar(CP_ACP, 0, "ab", -1, nullptr, 4);
    const DWORD error = GetLastError();
    std::printf("no buffer for 4: %d/%s\n", result, error == kUntouchedError ? "-" : std::to_string(error).c_str());
    std::printf("buffer of -1: %s\n", Call("ab", -1, buffer, -1).c_str());
    std::printf("count -2: %s\n", Call("ab", -2, buffer, 4).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    const unsigned codePage = GetACP();
#else
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CODEPAGE\n", argv[0]);
        return 2;
    }
    const unsigned codePage = static_cast<unsigned>(std::atoi(argv[1]));
    PlatformSetAnsiCodePage(codePage);
#endif
    CaptureAnsiLeadBytes();
    std::printf("code page %u\n", codePage);
    std::string leads = "lead bytes";
    for (int byte = 0; byte < 256; ++byte)
        if (AnsiLeadByteTable()[byte])
            leads += " " + Hex(static_cast<unsigned>(byte), 2);
    std::printf("%s\n", leads.c_str());

    using Bytes = std::vector<unsigned char>;
    Case(Bytes{}, -1);
    for (unsigned first = 1; first < 256; ++first)
        Case(Bytes{static_cast<unsigned char>(first)}, -1);
    for (unsigned first = 1; first < 256; ++first)
        for (unsigned second = 1; second < 256; ++second)
            Case(Bytes{static_cast<unsigned char>(first), static_cast<unsigned char>(second)}, -1);
    for (unsigned byte = 0x80; byte < 256; ++byte)
        Case(Bytes(3, static_cast<unsigned char>(byte)), -1);
    for (unsigned byte = 0; byte < 256; ++byte)
        Case(Bytes{static_cast<unsigned char>(byte)}, 1);
    for (unsigned first = 0x80; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
            Case(Bytes{static_cast<unsigned char>(first), static_cast<unsigned char>(second)}, 2);
    BadArguments();
    return std::fflush(stdout) == 0 ? 0 : 1;
}
