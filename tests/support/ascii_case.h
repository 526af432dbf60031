// A name with its ASCII letters in the other case, for lookups that must
// or must not ignore case. Header only: the fuzz targets, built without the
// tests, use it too.
#pragma once

#include <string>
#include <utility>

template <typename Unit>
std::basic_string<Unit> SwapAsciiCaseOf(std::basic_string<Unit> name)
{
    for (Unit &unit : name) {
        if (unit >= Unit('a') && unit <= Unit('z'))
            unit = static_cast<Unit>(unit - Unit('a') + Unit('A'));
        else if (unit >= Unit('A') && unit <= Unit('Z'))
            unit = static_cast<Unit>(unit - Unit('A') + Unit('a'));
    }
    return name;
}

inline std::string SwapAsciiCase(std::string name) { return SwapAsciiCaseOf(std::move(name)); }
inline std::u16string SwapAsciiCase(std::u16string name) { return SwapAsciiCaseOf(std::move(name)); }
