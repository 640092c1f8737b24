#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace bk::test
{
// A parameterised case's name made from readable text: letters and digits
// are kept, every other run of characters becomes one "_".
inline std::string caseName (const std::string& text)
{
    std::string name;
    for (const char c : text)
    {
        if (std::isalnum ((unsigned char) c))
            name += c;
        else if (! name.empty() && name.back() != '_')
            name += '_';
    }
    while (! name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? std::string ("case") : name;
}

// Names every case of a suite by the text field `what` of its parameter.
struct NamedByWhat
{
    template <typename Param>
    std::string operator() (const ::testing::TestParamInfo<Param>& info) const
    {
        return caseName (info.param.what);
    }
};

// Names every case of a suite by the text field `name` of its parameter.
struct NamedByName
{
    template <typename Param>
    std::string operator() (const ::testing::TestParamInfo<Param>& info) const
    {
        return caseName (info.param.name);
    }
};
} // namespace bk::test
